#pragma once

#include "core/CaseInsensitiveMap.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The translation table. Every visible text is looked up by its key; a key without a translation
// stands for itself. The keys are the texts as the code spells them, and the central service
// stores its translations under those same spellings (letter case aside). So every text that
// reaches here is kept letter for letter, odd spellings and typos included: a corrected spelling
// would find no translation and show untranslated.
namespace Translator {

// Placeholder values in the order they were set; names compare ignoring case.
using Parms = QList<std::pair<QString, QString>>;

inline CaseInsensitiveMap<QString> translations;
// Language codes offered by the central service, separated by ",".
inline QString languages;
inline QString defaultLanguage;
inline bool haveTranslations = false;

void AddTranslation(const QString &key, const QString &text);
// The stored text, or the key itself; logs the key and the result at level 3.
QString GetTranslation(const QString &key);
// The same look-up without logging, then each "%name%" of parms replaced by its value, one name
// after the other. Without parms the text comes back as stored.
QString GetTranslation(const QString &key, const std::optional<Parms> &parms);
// Adds the one built-in entry.
void InitTranslations();

// The rows of a language pop-up: the translation of every offered code (empty codes are none),
// sorted, and the last row equal to current (-1 when none is).
struct LanguageMenu {
    QStringList rows;
    int selected = -1;
};
LanguageMenu LanguageMenuRows(const QString &current);

} // namespace Translator
