#include "ui/GlobalsUi.h"
#include "core/LegacyState.h"

#include "core/Translator.h"

#include <QComboBox>
#include <QGuiApplication>

namespace Globals {

namespace {

std::function<bool()> &FrontmostSource() {
    static std::function<bool()> source;
    return source;
}

} // namespace

void PopulateLanguagePopups(QComboBox *menu, const QString &current) {
    const Translator::LanguageMenu rows = LegacyState().translator.LanguageMenuRows(current);
    menu->clear();
    menu->addItems(rows.rows);
    menu->setCurrentIndex(rows.selected);
}

bool Frontmost() {
    if (FrontmostSource())
        return FrontmostSource()();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void SetFrontmostSource(std::function<bool()> source) {
    FrontmostSource() = std::move(source);
}

} // namespace Globals
