/*
 * Checks PlatformNoise. IsNoise picks out a single offscreen-platform warning, and Filter installs
 * a Qt message handler that drops that warning and writes all other messages to stderr. Only a
 * QtWarningMsg with exactly that text counts as noise. Longer text, other warnings, and the same
 * text at another message type do not.
 */
#include "platform/qt/PlatformNoise.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

TEST(PlatformNoiseTest, OnlyTheOffscreenPlatformsSizeHintWarningIsNoise) {
    struct Case {
        QtMsgType type;
        const char *message;
        bool noise;
    };
    const Case cases[] = {
        {QtWarningMsg, "This plugin does not support propagateSizeHints()", true},
        {QtWarningMsg, "This plugin does not support propagateSizeHints() for this window", false},
        {QtWarningMsg, "This plugin does not support raise()", false},
        {QtWarningMsg, "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", false},
        {QtCriticalMsg, "This plugin does not support propagateSizeHints()", false},
        {QtDebugMsg, "This plugin does not support propagateSizeHints()", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.message);
        EXPECT_EQ(PlatformNoise::IsNoise(c.type, QString::fromLatin1(c.message)), c.noise);
    }
}

// The filter writes every other message on stderr itself, as Qt's own handler would.
TEST(PlatformNoiseTest, TheFilterWritesAllButTheNoise) {
    qvtest::StderrCapture capture;
    // Installs the filtering handler for the messages below.
    PlatformNoise::Filter();
    qWarning("This plugin does not support propagateSizeHints()");
    qWarning("This plugin does not support raise()");
    qCritical("QThread::start: Thread creation error");
    // Restores Qt's default handler, so later tests do not run filtered.
    qInstallMessageHandler(nullptr);
    // Only the noise line is missing, and each written message ends in a newline.
    EXPECT_EQ(capture.Take(),
              "This plugin does not support raise()\nQThread::start: Thread creation error\n");
}
