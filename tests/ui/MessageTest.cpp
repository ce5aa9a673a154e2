/*
 * Tests how queued messages reach the labels registered for their destinations. Each case builds
 * messages with Msg or Clear and pushes them onto a message stack. It then runs
 * Globals::ProcessMessages once and reads the result back through State, which shows the label's
 * text and link next to the key and priority the location remembers. Prepare must run on a state
 * before any message is processed, because a message whose destination is not yet registered stays
 * queued.
 */
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "support/QtPrinters.h"
#include "ui/QVStaticText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A destination of "jobs::top" sends the message to the location registered at 16 points by
// Prepare; an empty url gives a label with no link.
Message Msg(const char *key, const char *destination = "jobs::top", int priority = 0, const char *url = "") {
    Message m;
    m.message = QString::fromUtf8(key);
    m.destination = QString::fromUtf8(destination);
    m.priority = priority;
    m.url = QString::fromUtf8(url);
    return m;
}

Message Clear(const char *key, const char *destination = "jobs::top") {
    // A clear is sent at priority 10 and names the key it clears, not a new text.
    Message m = Msg(key, destination, 10);
    m.clear = true;
    return m;
}

// Size 11 is the point size used for the "default" location.
MessageLocation At(QVStaticText *label, int size = 11) {
    MessageLocation loc;
    loc.location = label;
    loc.size = size;
    return loc;
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override { Prepare(state); }

    // Blank labels registered in the state, with the translations the cases use.
    void Prepare(ServerState &target) {
        target.translator.InitTranslations();
        target.translator.AddTranslation(QStringLiteral("Click here"), QStringLiteral("click"));
        // The translation of "help" is a link, which the url case relies on.
        target.translator.AddTranslation(QStringLiteral("help"), QStringLiteral("https://example.com/help"));
        for (QVStaticText *label : {&defaultLabel, &topLabel}) {
            label->SetText(QString());
            label->SetUrl(QString());
            label->setVisible(false);
        }
        target.UIObjects.Insert(QStringLiteral("default"), At(&defaultLabel));
        target.UIObjects.Insert(QStringLiteral("jobs::top"), At(&topLabel, 16));
    }

    // A location as readable text: what the label shows and what the location remembers.
    static QString State(const ServerState &shown, const char *destination) {
        // Assumes the destination is registered; both names used in these tests are inserted by
        // Prepare.
        const MessageLocation *loc = shown.UIObjects.Find(QString::fromUtf8(destination));
        const auto *label = static_cast<const QVStaticText *>(loc->location);
        return QStringLiteral("text=[%1] url=[%2] key=[%3] priority=%4 visible=%5")
            .arg(label->Text(), label->url, loc->message)
            .arg(loc->priority)
            .arg(label->isVisibleTo(nullptr));
    }

    // Declared before the labels because each label is built from it, and members are initialised
    // in declaration order.
    OutsideEffects effects;
    QVStaticText defaultLabel{effects};
    QVStaticText topLabel{effects};
    ServerState state;
};

} // namespace

TEST_F(MessageTest, Rules) {
    struct Case {
        const char *name;
        std::vector<Message> messages;
        const char *top;
        const char *fallback;
    };
    // The state of a location no message has reached: empty text and key, priority 0, hidden.
    const char *none = "text=[] url=[] key=[] priority=0 visible=0";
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
    // Each case uses its own ServerState, so remembered keys and priorities from one case cannot
    // decide the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Prepare resets the shared labels, so the fixture's own state keeps pointers to labels
        // this case will overwrite; only caseState is read afterwards.
        ServerState caseState;
        Prepare(caseState);
        for (const Message &m : c.messages)
            m.AddToStack(caseState.messageStack);
        Globals::ProcessMessages(caseState);
        // Every message is consumed in one pass, including skipped ones and clears that matched
        // nothing.
        EXPECT_TRUE(caseState.messageStack.isEmpty());
        EXPECT_EQ(State(caseState, "jobs::top"), QString::fromUtf8(c.top));
        EXPECT_EQ(State(caseState, "default"), QString::fromUtf8(c.fallback));
    }
}

TEST_F(MessageTest, ParametersFillPlaceholdersAndSizeFollowsTheLocation) {
    // Placeholders are written as %name% in the translation and filled from the message's
    // parameters.
    state.translator.AddTranslation(QStringLiteral("count"), QStringLiteral("%jobs% jobs in %days% days"));
    Message m = Msg("count");
    m.Parm(QStringLiteral("jobs"), 4);
    m.Parm(QStringLiteral("days"), 10);
    // The expected "30 days" means the upper-case name fills %days% too and, set last, overrides
    // the 10.
    m.Parm(QStringLiteral("DAYS"), 30);
    m.AddToStack(state.messageStack);
    Globals::ProcessMessages(state);
    EXPECT_EQ(topLabel.Text(), QStringLiteral("4 jobs in 30 days"));
    // The point size comes from the "jobs::top" location (16), not from the message.
    EXPECT_EQ(topLabel.font().pointSize(), 16);
}

TEST_F(MessageTest, MessagesWaitUntilALocationIsRegistered) {
    // With no location registered, not even "default", nothing can be placed.
    state.UIObjects.Clear();
    Msg("a").AddToStack(state.messageStack);
    Msg("b", "default").AddToStack(state.messageStack);
    Globals::ProcessMessages(state);
    // Both messages stay queued rather than being dropped.
    EXPECT_EQ(state.messageStack.size(), 2);

    // Registering only "default" is enough: the message for the unregistered "jobs::top" can now
    // fall back to it.
    state.UIObjects.Insert(QStringLiteral("default"), At(&defaultLabel));
    Globals::ProcessMessages(state);
    EXPECT_TRUE(state.messageStack.isEmpty());
    // Both messages leave the stack and the label ends on "b".
    EXPECT_EQ(defaultLabel.Text(), QStringLiteral("b"));
}

TEST_F(MessageTest, LogsDestinationProcessingAndSkipping) {
    // Level 3 is needed for the destination and processing lines to be written.
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 3;
    Msg("a", "jobs::top", 5).AddToStack(state.messageStack);
    Msg("b", "jobs::top", 1).AddToStack(state.messageStack);
    Globals::ProcessMessages(state);
    // Lines are joined by carriage returns and prefixed with their level; the lower-priority "b"
    // logs only its destination and a skip naming the shown key "a".
    EXPECT_EQ(state.log.Text(),
              QStringLiteral("3: destination: jobs::top\r3: Processing message\r3: a\r"
                             "3: translated to: a\r3: destination: jobs::top\r3: Skipping: a\r"));
}
