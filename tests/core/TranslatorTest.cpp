#include "core/Translator.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/LegacyState.h"
#include "support/QtPrinters.h"
#include "support/SharedState.h"

#include <gtest/gtest.h>

class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::ResetSharedState();
        LegacyState().translator.InitTranslations();
    }
};

TEST_F(TranslatorTest, LookUps) {
    LegacyState().translator.AddTranslation(QStringLiteral("Jobs"), QStringLiteral("Aufträge"));
    LegacyState().translator.AddTranslation(QStringLiteral("twice"), QStringLiteral("first"));
    LegacyState().translator.AddTranslation(QStringLiteral("twice"), QStringLiteral("second"));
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
        EXPECT_EQ(LegacyState().translator.GetTranslation(QString::fromUtf8(c.key)),
                  QString::fromUtf8(c.text));
    }
}

TEST_F(TranslatorTest, Placeholders) {
    using Parms = Translator::Parms;
    LegacyState().translator.AddTranslation(
        QStringLiteral("jobs::top"), QStringLiteral("You have received %jobs% jobs in the last %days% days"));
    LegacyState().translator.AddTranslation(QStringLiteral("twice"), QStringLiteral("%n% and %n%"));
    LegacyState().translator.AddTranslation(QStringLiteral("plain"), QStringLiteral("No placeholders"));
    LegacyState().translator.AddTranslation(QStringLiteral("chain"), QStringLiteral("%a% %b%"));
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
        EXPECT_EQ(LegacyState().translator.GetTranslation(QString::fromUtf8(c.key), c.parms),
                  QString::fromUtf8(c.text));
    }
}

TEST_F(TranslatorTest, PlainLookUpLogsKeyAndResultOnlyThat) {
    LegacyState().log.DEBUGMODE = true;
    LegacyState().log.DEBUGLEVEL = 3;
    LegacyState().translator.GetTranslation(QStringLiteral("error::auth_server::noauth"));
    LegacyState().translator.GetTranslation(QStringLiteral("x"), Translator::Parms{});
    EXPECT_EQ(LegacyState().log.Text(),
              QStringLiteral("3: error::auth_server::noauth\r3: This server is not authorised\r"));
}
