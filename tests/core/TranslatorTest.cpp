#include "core/Translator.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/ServerState.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override { state.translator.InitTranslations(); }

    ServerState state;
};

TEST_F(TranslatorTest, LookUps) {
    state.translator.AddTranslation(QStringLiteral("Jobs"), QStringLiteral("Aufträge"));
    state.translator.AddTranslation(QStringLiteral("twice"), QStringLiteral("first"));
    state.translator.AddTranslation(QStringLiteral("twice"), QStringLiteral("second"));
    struct Case {
        const char *key;
        const char *text;
    };
    const Case cases[] = {
        {"error::auth_server::noauth", "This server is not authorised"},
        {"ERROR::Auth_Server::NoAuth", "This server is not authorised"},
        {"unknown::key", "unknown::key"},
        {"jobs", "Aufträge"},
        {"twice", "second"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(state.translator.GetTranslation(QString::fromUtf8(c.key)), QString::fromUtf8(c.text));
    }
}

TEST_F(TranslatorTest, Placeholders) {
    using Parms = Translator::Parms;
    state.translator.AddTranslation(QStringLiteral("jobs::top"),
                                    QStringLiteral("You have received %jobs% jobs in the last %days% days"));
    state.translator.AddTranslation(QStringLiteral("twice"), QStringLiteral("%n% and %n%"));
    state.translator.AddTranslation(QStringLiteral("plain"), QStringLiteral("No placeholders"));
    state.translator.AddTranslation(QStringLiteral("chain"), QStringLiteral("%a% %b%"));
    struct Case {
        const char *name;
        const char *key;
        std::optional<Parms> parms;
        const char *text;
    };
    const Case cases[] = {
        {"both filled", "jobs::top", Parms{{"jobs", "4"}, {"days", "30"}},
         "You have received 4 jobs in the last 30 days"},
        {"no parms", "jobs::top", std::nullopt, "You have received %jobs% jobs in the last %days% days"},
        {"unknown name stays", "jobs::top", Parms{{"jobs", "4"}},
         "You have received 4 jobs in the last %days% days"},
        {"occurs twice", "twice", Parms{{"n", "7"}}, "7 and 7"},
        {"name ignores case", "twice", Parms{{"N", "7"}}, "7 and 7"},
        {"no placeholders", "plain", Parms{{"n", "7"}}, "No placeholders"},
        {"inserted value searched again", "chain", Parms{{"a", "%b%"}, {"b", "x"}}, "x x"},
        {"untranslated key filled", "%n% left", Parms{{"n", "3"}}, "3 left"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state.translator.GetTranslation(QString::fromUtf8(c.key), c.parms),
                  QString::fromUtf8(c.text));
    }
}

TEST_F(TranslatorTest, PlainLookUpLogsKeyAndResultOnlyThat) {
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 3;
    state.translator.GetTranslation(QStringLiteral("error::auth_server::noauth"));
    state.translator.GetTranslation(QStringLiteral("x"), Translator::Parms{});
    EXPECT_EQ(state.log.Text(),
              QStringLiteral("3: error::auth_server::noauth\r3: This server is not authorised\r"));
}
