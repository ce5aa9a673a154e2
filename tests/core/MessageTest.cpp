/*
 * Checks Globals::ProcessMessages, which drains LegacyState().messageStack into the UI locations
 * registered by destination name in UIObjects. Each location wraps a QVStaticText label and
 * remembers the key and priority of the message it shows. SetUp resets the shared state, adds
 * translations, blanks and hides both labels, and registers "default" with size 11 and "jobs::top"
 * with size 16. Each Rules case pushes messages, processes them once and compares a one-line State
 * of both locations. Further tests cover parameter placeholders, font size, messages waiting for a
 * location, and debug-log output.
 */
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/LegacyState.h"
#include "core/Translator.h"
#include "support/QtPrinters.h"
#include "support/SharedState.h"
#include "ui/QVStaticText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The key is the untranslated text. The defaults target the top location with priority 0 and no
// link.
Message Msg(const char *key, const char *destination = "jobs::top", int priority = 0, const char *url = "") {
    Message m;
    m.message = QString::fromUtf8(key);
    m.destination = QString::fromUtf8(destination);
    m.priority = priority;
    m.url = QString::fromUtf8(url);
    return m;
}

// A clear with priority 10. Per the Rules cases it acts only when its key matches the shown key:
// "A" clears "a", so the match ignores case. Otherwise it leaves the location as it was.
Message Clear(const char *key, const char *destination = "jobs::top") {
    Message m = Msg(key, destination, 10);
    m.clear = true;
    return m;
}

// The size becomes the label's font point size, as the parameter test checks with 16.
MessageLocation At(QVStaticText *label, int size = 11) {
    MessageLocation loc;
    loc.location = label;
    loc.size = size;
    return loc;
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Rules calls SetUp again before each case, so it must return every shared part to the
        // same start.
        qvtest::ResetSharedState();
        LegacyState().translator.InitTranslations();
        // This translation supplies the " (click)" suffix added after the text of a message with a
        // link.
        LegacyState().translator.AddTranslation(QStringLiteral("Click here"), QStringLiteral("click"));
        LegacyState().translator.AddTranslation(QStringLiteral("help"),
                                                QStringLiteral("https://example.com/help"));
        for (QVStaticText *label : {&defaultLabel, &topLabel}) {
            label->SetText(QString());
            label->SetUrl(QString());
            label->setVisible(false);
        }
        LegacyState().UIObjects.Insert(QStringLiteral("default"), At(&defaultLabel));
        LegacyState().UIObjects.Insert(QStringLiteral("jobs::top"), At(&topLabel, 16));
    }

    // A location as readable text: what the label shows and what the location remembers.
    static QString State(const char *destination) {
        // The destination must already be registered. The label comes back by a cast from the
        // stored location.
        const MessageLocation *loc = LegacyState().UIObjects.Find(QString::fromUtf8(destination));
        const auto *label = static_cast<const QVStaticText *>(loc->location);
        // isVisibleTo(nullptr) reads the label's own visible flag without needing a shown window.
        return QStringLiteral("text=[%1] url=[%2] key=[%3] priority=%4 visible=%5")
            .arg(label->Text(), label->url, loc->message)
            .arg(loc->priority)
            .arg(label->isVisibleTo(nullptr));
    }

    OutsideEffects effects;
    QVStaticText defaultLabel{effects};
    QVStaticText topLabel{effects};
};

} // namespace

TEST_F(MessageTest, Rules) {
    struct Case {
        const char *name;
        std::vector<Message> messages;
        const char *top;
        const char *fallback;
    };
    // A location untouched since SetUp: empty, priority 0 and hidden.
    const char *none = "text=[] url=[] key=[] priority=0 visible=0";
    // Rules traced. A later message wins only with a strictly higher priority (5 beats neither 3
    // nor 5, but 6 wins), except that a shown priority 0 yields to any other text, even -3. The
    // same text is skipped even at priority 7. A matching clear empties text and link and resets
    // the priority to 0, while the label stays visible, so priority 1 then takes it.
    const Case cases[] = {
        {"unregistered destination goes to default",
         {Msg("a", "nowhere::x")},
         none,
         "text=[a] url=[] key=[a] priority=0 visible=1"},
        {"priority 5 then 3: second skipped",
         {Msg("a", "jobs::top", 5), Msg("b", "jobs::top", 3)},
         "text=[a] url=[] key=[a] priority=5 visible=1",
         none},
        {"priority 5 then 5: second skipped",
         {Msg("a", "jobs::top", 5), Msg("b", "jobs::top", 5)},
         "text=[a] url=[] key=[a] priority=5 visible=1",
         none},
        {"priority 5 then 6: second shown",
         {Msg("a", "jobs::top", 5), Msg("b", "jobs::top", 6)},
         "text=[b] url=[] key=[b] priority=6 visible=1",
         none},
        {"priority 0 is replaced by any other text",
         {Msg("a"), Msg("b", "jobs::top", -3)},
         "text=[b] url=[] key=[b] priority=-3 visible=1",
         none},
        {"negative priority replaced by priority 0",
         {Msg("a", "jobs::top", -3), Msg("b")},
         "text=[b] url=[] key=[b] priority=0 visible=1",
         none},
        {"same text skipped",
         {Msg("a"), Msg("a", "jobs::top", 7)},
         "text=[a] url=[] key=[a] priority=0 visible=1",
         none},
        {"clear for another key changes nothing",
         {Msg("a", "jobs::top", 5), Clear("b")},
         "text=[a] url=[] key=[a] priority=5 visible=1",
         none},
        {"clear for the shown key empties the label and its link",
         {Msg("a", "jobs::top", 5, "https://example.com/a"), Clear("A")},
         "text=[] url=[] key=[] priority=0 visible=1",
         none},
        {"cleared location takes a lower message",
         {Msg("a", "jobs::top", 5), Clear("a"), Msg("b", "jobs::top", 1)},
         "text=[b] url=[] key=[b] priority=1 visible=1",
         none},
        {"link suffix",
         {Msg("a", "jobs::top", 0, "https://example.com/a")},
         "text=[a (click)] url=[https://example.com/a] key=[a] priority=0 visible=1",
         none},
        {"url equal to the key is translated",
         {Msg("help", "jobs::top", 0, "help")},
         "text=[https://example.com/help (click)] url=[https://example.com/help] key=[help] priority=0 "
         "visible=1",
         none},
        {"later message without a link drops it",
         {Msg("a", "jobs::top", 0, "https://example.com/a"), Msg("b")},
         "text=[b] url=[] key=[b] priority=0 visible=1",
         none},
        {"markup shown as it is",
         {Msg("<b>x</b>")},
         "text=[<b>x</b>] url=[] key=[<b>x</b>] priority=0 visible=1",
         none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share LegacyState and the two labels, so each must start from a fresh SetUp.
        SetUp();
        for (const Message &m : c.messages)
            m.AddToStack(LegacyState().messageStack);
        Globals::ProcessMessages(LegacyState());
        // Every message leaves the stack, skipped and cleared ones as well.
        EXPECT_TRUE(LegacyState().messageStack.isEmpty());
        EXPECT_EQ(State("jobs::top"), QString::fromUtf8(c.top));
        EXPECT_EQ(State("default"), QString::fromUtf8(c.fallback));
    }
}

TEST_F(MessageTest, ParametersFillPlaceholdersAndSizeFollowsTheLocation) {
    LegacyState().translator.AddTranslation(QStringLiteral("count"),
                                            QStringLiteral("%jobs% jobs in %days% days"));
    Message m = Msg("count");
    m.Parm(QStringLiteral("jobs"), 4);
    m.Parm(QStringLiteral("days"), 10);
    // Names match regardless of case and the later value wins: %days% becomes 30, not 10.
    m.Parm(QStringLiteral("DAYS"), 30);
    m.AddToStack(LegacyState().messageStack);
    Globals::ProcessMessages(LegacyState());
    EXPECT_EQ(topLabel.Text(), QStringLiteral("4 jobs in 30 days"));
    EXPECT_EQ(topLabel.font().pointSize(), 16);
}

TEST_F(MessageTest, MessagesWaitUntilALocationIsRegistered) {
    // With no location registered, not even default, nothing can be placed.
    LegacyState().UIObjects.Clear();
    Msg("a").AddToStack(LegacyState().messageStack);
    Msg("b", "default").AddToStack(LegacyState().messageStack);
    Globals::ProcessMessages(LegacyState());
    // Both messages wait on the stack rather than being dropped.
    EXPECT_EQ(LegacyState().messageStack.size(), 2);

    LegacyState().UIObjects.Insert(QStringLiteral("default"), At(&defaultLabel));
    Globals::ProcessMessages(LegacyState());
    EXPECT_TRUE(LegacyState().messageStack.isEmpty());
    // "a" falls back to default first, then "b" replaces it because a priority-0 text yields to
    // any other text.
    EXPECT_EQ(defaultLabel.Text(), QStringLiteral("b"));
}

TEST_F(MessageTest, LogsDestinationProcessingAndSkipping) {
    LegacyState().log.DEBUGMODE = true;
    LegacyState().log.DEBUGLEVEL = 3;
    Msg("a", "jobs::top", 5).AddToStack(LegacyState().messageStack);
    Msg("b", "jobs::top", 1).AddToStack(LegacyState().messageStack);
    Globals::ProcessMessages(LegacyState());
    // Each message logs its destination at level 3, with "\r" after every line. The first also
    // logs processing, its key and its translation. The lower-priority second logs only the skip.
    EXPECT_EQ(LegacyState().log.Text(),
              QStringLiteral("3: destination: jobs::top\r3: Processing message\r3: a\r"
                             "3: translated to: a\r3: destination: jobs::top\r3: Skipping: a\r"));
}
