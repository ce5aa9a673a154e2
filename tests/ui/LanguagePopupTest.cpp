/*
 * Checks that PopulateLanguagePopups fills a combo box from the translator's comma-separated
 * language codes. Each code is shown by its translation, the rows are sorted, and the row equal to
 * the current language is selected, ignoring case. One combo box, starting with a stale row, is
 * reused for every case, so each call must replace all earlier rows.
 */
#include "core/ServerState.h"
#include "core/Translator.h"
#include "support/QtPrinters.h"
#include "ui/GlobalsUi.h"

#include <QComboBox>

#include <gtest/gtest.h>

TEST(LanguagePopupTest, RowsAreSortedNamesWithCurrentSelected) {
    struct Case {
        const char *name;
        const char *languages;
        const char *current;
        QStringList rows;
        int selected;
    };
    const Case cases[] = {
        {"two codes", "fr,de", "Französisch", {"Deutsch", "Französisch"}, 1},
        {"current ignores case", "fr,de", "deutsch", {"Deutsch", "Französisch"}, 0},
        {"no row equal", "fr,de", "Klingon", {"Deutsch", "Französisch"}, -1},
        {"empty element makes no row", "de,,", "Deutsch", {"Deutsch"}, 0},
        {"empty list makes no row, nothing selected", "", "", {}, -1},
        {"untranslated code stays", "xx,de", "xx", {"Deutsch", "xx"}, 1},
    };
    QComboBox menu;
    menu.addItem(QStringLiteral("stale row"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerState state;
        state.translator.AddTranslation(QStringLiteral("de"), QStringLiteral("Deutsch"));
        state.translator.AddTranslation(QStringLiteral("fr"), QStringLiteral("Französisch"));
        // Empty elements are skipped, and a code with no translation is shown as the code itself,
        // so "xx" sorts after "Deutsch".
        state.translator.languages = QString::fromUtf8(c.languages);
        Globals::PopulateLanguagePopups(&menu, state.translator, QString::fromUtf8(c.current));
        QStringList rows;
        for (int i = 0; i < menu.count(); ++i)
            rows.append(menu.itemText(i));
        EXPECT_EQ(rows, c.rows);
        // -1 means no row is selected, for an unmatched name or an empty list.
        EXPECT_EQ(menu.currentIndex(), c.selected);
    }
}
