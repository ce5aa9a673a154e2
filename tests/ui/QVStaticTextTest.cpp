/*
 * Tests the clickable label: which link schemes a click opens, how the cursor changes over a link,
 * and that markup is shown as plain text. Opened links are recorded through the OutsideEffects
 * hook instead of reaching the desktop.
 */
#include "ui/QVStaticText.h"
#include "core/ServerState.h"
#include "support/QtPrinters.h"

#include <QTest>

#include <gtest/gtest.h>

class QVStaticTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the link opener so each open shows up in opened.
        effects.openLink = [this](const QUrl &url) { opened.append(url.toString()); };
        label.resize(200, 30);
        // The label must be shown for QTest::mouseClick to deliver its events.
        label.show();
    }

    OutsideEffects effects;
    QVStaticText label{effects};
    QStringList opened;
};

TEST_F(QVStaticTextTest, ClickOpensOnlyAllowedLinksOncePerClick) {
    struct Case {
        const char *url;
        bool opens;
    };
    const Case cases[] = {
        {"", false},
        {"https://example.com/help", true},
        {"http://example.com/", true},
        {"mailto:support@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        opened.clear();
        label.url = QString::fromLatin1(c.url);
        // A direct mouse-down opens the link once; returning false leaves the event to the widget.
        EXPECT_FALSE(label.Event_MouseDown(1, 1));
        QTest::mouseClick(&label, Qt::LeftButton);
        // Two opens for an allowed link: one from the direct call, one from the simulated click.
        // http, https and mailto are opened; empty, file, javascript and bare paths are not.
        EXPECT_EQ(opened.size(), c.opens ? 2 : 0);
    }
}

TEST_F(QVStaticTextTest, CursorFollowsTheLinkOnEnterAndExit) {
    label.setCursor(Qt::IBeamCursor);
    label.Event_MouseEnter();
    // Without a url the cursor set beforehand is left alone.
    EXPECT_EQ(label.cursor().shape(), Qt::IBeamCursor);

    label.url = QStringLiteral("https://example.com/");
    label.Event_MouseEnter();
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    label.Event_MouseExit();
    // Leaving sets the arrow, not the cursor that was there before entering.
    EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(QVStaticTextTest, ShowsMarkupAsPlainText) {
    label.SetText(QStringLiteral("<b>bold</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.Text(), QStringLiteral("<b>bold</b>"));
}
