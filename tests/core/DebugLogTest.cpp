/*
 * Tests the debug log kept in ServerState. It checks which calls write to the in-memory log and
 * which to stderr, by mode and level, and that lines from concurrent writers stay whole and in
 * order per thread. It also checks that only the newest kMaxLines lines are kept while readers'
 * offsets catch up, along with secret masking and one-line version text. Table tests reset the log
 * with Clear and set DEBUGMODE and DEBUGLEVEL before each call.
 */
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "support/QtPrinters.h"
#include "support/StderrCapture.h"

#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using qvtest::StderrCapture;

class DebugLogTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for every test, so log text and settings never carry over between
    // tests.
    ServerState state;
};

TEST_F(DebugLogTest, WritesOnlyInDebugModeUpToTheLevel) {
    struct Case {
        bool debugMode;
        int debugLevel;
        int level;
        QString written;
    };
    // A line is written only in debug mode with level at most DEBUGLEVEL, ending in a carriage
    // return: level 4 against 3 writes nothing, while level -2 against 3 writes "-2: x\r".
    const Case cases[] = {
        {false, 5, 0, ""},      {true, 3, 4, ""},  {true, 3, 3, "3: x\r"},
        {true, 0, 0, "0: x\r"}, {true, -1, 0, ""}, {true, 3, -2, "-2: x\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.debugMode << " " << c.debugLevel << " " << c.level);
        state.log.Clear();
        state.log.DEBUGMODE = c.debugMode;
        state.log.DEBUGLEVEL = c.debugLevel;
        state.log.Debug(QStringLiteral("x"), c.level);
        EXPECT_EQ(state.log.Text(), c.written);
    }
}

// Only reported lines reach stderr, in any mode; the debug log takes every line by its level.
TEST_F(DebugLogTest, ReportedAndJournalLinesGoToStderrAndOnlyThose) {
    enum class Call { Debug, Report, Journal };
    struct Case {
        Call call;
        bool debugMode;
        int debugLevel;
        int level;
        QString msg;
        QByteArray stderrText;
        QString logged;
    };
    // Report always reaches stderr, ending in "\n", but reaches the log only by the Debug rule
    // (level 3 against 2 logs nothing); each CR or LF becomes a space, so "two\r\nlines\n" prints
    // "two  lines ". Journal, though at level 1 against 5 in debug mode, reaches stderr but not
    // this log.
    const Case cases[] = {
        {Call::Debug, true, 5, 0, "SSLSocketWorker created", "", "0: SSLSocketWorker created\r"},
        {Call::Debug, false, 0, 1, "get_jobs", "", ""},
        {Call::Report, false, 0, 1, "get_jobs failed: refused", "1: get_jobs failed: refused\n", ""},
        {Call::Report, true, 3, 3, "Temp: /tmp", "3: Temp: /tmp\n", "3: Temp: /tmp\r"},
        {Call::Report, true, 2, 3, "Temp: /tmp", "3: Temp: /tmp\n", ""},
        {Call::Report, false, 0, 0, "two\r\nlines\n", "0: two  lines \n", ""},
        {Call::Journal, true, 5, 1, "job 4 (j-4) unpacked into /j/4", "1: job 4 (j-4) unpacked into /j/4\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg.toStdString());
        state.log.Clear();
        state.log.DEBUGMODE = c.debugMode;
        state.log.DEBUGLEVEL = c.debugLevel;
        // A new capture per case makes each expectation see only that case's stderr output.
        StderrCapture capture;
        if (c.call == Call::Debug)
            state.log.Debug(c.msg, c.level);
        else if (c.call == Call::Report)
            state.log.Report(c.msg, c.level);
        else
            DebugLog::Journal(c.msg, c.level);
        EXPECT_EQ(capture.Take(), c.stderrText);
        EXPECT_EQ(state.log.Text(), c.logged);
    }
}

TEST_F(DebugLogTest, LinesFromManyThreadsStayWholeAndInOrder) {
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 2;
    constexpr int threadCount = 8;
    // The total stays at or below kMaxLines, so no line is dropped and each thread's sequence can
    // be checked from 0.
    constexpr int linesPerThread = int(DebugLog::kMaxLines / threadCount);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([this, t] {
            for (int n = 0; n < linesPerThread; ++n)
                state.log.Debug(QStringLiteral("thread %1 line %2 of a longer message").arg(t).arg(n), 2);
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();

    QStringList lines = state.log.Text().split(QLatin1Char('\r'));
    // The text ends in "\r", so splitting leaves one empty last piece, which must be all that
    // follows the final line.
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_EQ(lines.size(), threadCount * linesPerThread);
    static const QRegularExpression pattern(
        QStringLiteral("^2: thread (\\d+) line (\\d+) of a longer message$"));
    // next[t] is the line number expected next from thread t; threads may interleave, but a torn
    // line fails the pattern and a reordered one fails the count.
    std::vector<int> next(threadCount, 0);
    for (const QString &line : lines) {
        const auto match = pattern.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int t = match.captured(1).toInt();
        ASSERT_EQ(match.captured(2).toInt(), next[t]++) << line.toStdString();
    }
}

TEST_F(DebugLogTest, ReadersTakeWhatWasAddedSinceTheyLastLooked) {
    state.log.DEBUGMODE = true;
    // TextSince returns what came after offset and moves offset to the end.
    qint64 offset = 0;
    state.log.Debug(QStringLiteral("a"), 0);
    EXPECT_EQ(state.log.TextSince(offset), QStringLiteral("0: a\r"));
    state.log.Debug(QStringLiteral("b"), 0);
    EXPECT_EQ(state.log.TextSince(offset), QStringLiteral("0: b\r"));
    EXPECT_EQ(state.log.TextSince(offset), QString());
}

TEST_F(DebugLogTest, KeepsOnlyTheNewestLinesAndReadersCatchUpWithWhatIsLeft) {
    state.log.DEBUGMODE = true;
    qint64 seen = 0;
    state.log.Debug(QStringLiteral("read early"), 0);
    EXPECT_EQ(state.log.TextSince(seen), QStringLiteral("0: read early\r"));
    // Three times the limit pushes "read early" and the first lines out, so the oldest kept line
    // is number total - kMaxLines.
    const qint64 total = 3 * DebugLog::kMaxLines;
    for (qint64 n = 0; n < total; ++n)
        state.log.Debug(QStringLiteral("line %1").arg(n), 0);

    const QStringList held = state.log.Text().split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    ASSERT_EQ(held.size(), DebugLog::kMaxLines);
    EXPECT_EQ(held.first(), QStringLiteral("0: line %1").arg(total - DebugLog::kMaxLines));
    EXPECT_EQ(held.last(), QStringLiteral("0: line %1").arg(total - 1));
    // seen points into text already dropped, so the reader gets all that is left.
    EXPECT_EQ(state.log.TextSince(seen), state.log.Text());
    state.log.Debug(QStringLiteral("after"), 0);
    EXPECT_EQ(state.log.TextSince(seen), QStringLiteral("0: after\r"));
}

TEST_F(DebugLogTest, MaskSecretsHidesBothTokens) {
    state.REALSUUID = QStringLiteral("aaaa1111");
    state.REALSUUID2 = QStringLiteral("bbbb2222");
    // Each token follows its form field name and also appears bare at the end; both places must be
    // hidden while the field names stay.
    const QString body =
        QStringLiteral("name=\"suuid\"\r\n\r\naaaa1111\r\nname=\"suuid2\"\r\n\r\nbbbb2222\r\nx=aaaa1111");
    const QString masked = state.MaskSecrets(body);
    EXPECT_FALSE(masked.contains(QStringLiteral("aaaa1111")));
    EXPECT_FALSE(masked.contains(QStringLiteral("bbbb2222")));
    EXPECT_TRUE(masked.contains(QStringLiteral("name=\"suuid2\"")));
}

TEST_F(DebugLogTest, VersionTextOnOneLine) {
    // Spaces, CR and LF in any mix become one space, and the ends are trimmed.
    EXPECT_EQ(Globals::OneLine(QStringLiteral("  3.1\r\nbuild 7\rbeta\n ")),
              QStringLiteral("3.1 build 7 beta"));
}
