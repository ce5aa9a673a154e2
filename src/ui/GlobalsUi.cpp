/*
 * Window-system helpers: one fills a language combo box from the translator's menu rows, the other
 * tells whether the application is the active one.
 */
#include "ui/GlobalsUi.h"

#include "core/ServerState.h"
#include "core/Translator.h"

#include <QComboBox>
#include <QGuiApplication>

namespace Globals {

void PopulateLanguagePopups(QComboBox *menu, const Translator &translator, const QString &current) {
    const Translator::LanguageMenu rows = translator.LanguageMenuRows(current);
    // Cleared first so that repeated calls replace the rows instead of appending to them.
    menu->clear();
    menu->addItems(rows.rows);
    menu->setCurrentIndex(rows.selected);
}

bool Frontmost(const OutsideEffects &effects) {
    if (effects.frontmost)
        return effects.frontmost();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace Globals
