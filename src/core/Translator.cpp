/*
 * Holds the key-to-text table and answers look-ups: a key without an entry comes back as itself,
 * %name% placeholders are filled ignoring case, and the language pop-up rows come from the
 * service's comma-separated codes.
 */
#include "core/Translator.h"

#include "core/DebugLog.h"
#include "core/Text.h"

#include <algorithm>

Translator::Translator(DebugLog &debugLog) : log(debugLog) {}

void Translator::AddTranslation(const QString &key, const QString &text) {
    translations.Insert(key, text);
}

QString Translator::GetTranslation(const QString &key) const {
    QString text = GetTranslation(key, std::nullopt);
    log.Debug(key, 3);
    log.Debug(text, 3);
    return text;
}

QString Translator::GetTranslation(const QString &key, const std::optional<Parms> &parms) const {
    const QString *stored = translations.Find(key);
    QString text = stored ? *stored : key;
    if (!parms)
        return text;
    for (const auto &[name, value] : *parms)
        text.replace(QLatin1Char('%') + name + QLatin1Char('%'), value, Qt::CaseInsensitive);
    return text;
}

void Translator::InitTranslations() {
    AddTranslation(QStringLiteral("error::auth_server::noauth"),
                   QStringLiteral("This server is not authorised"));
}

Translator::LanguageMenu Translator::LanguageMenuRows(const QString &current) const {
    LanguageMenu menu;
    for (const QString &code : languages.split(QLatin1Char(','), Qt::SkipEmptyParts))
        menu.rows.append(GetTranslation(code));
    // The stable sort keeps rows that differ only in case in code order, and the loop keeps the
    // last match: with rows "english", "English" and current "ENGLISH", selected is 1.
    std::stable_sort(menu.rows.begin(), menu.rows.end(), CaseInsensitiveLess{});
    for (int row = 0; row < menu.rows.size(); ++row)
        if (SameText(menu.rows[row], current))
            menu.selected = row;
    return menu;
}
