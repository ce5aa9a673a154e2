#pragma once

#include "core/CaseInsensitiveMap.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class DebugLog;

// The translation table. Every visible text is looked up by its key; a key without a translation
// stands for itself. The keys are the texts as the code spells them, and the central service
// stores its translations under those same spellings (letter case aside). So every text that
// reaches here is kept letter for letter, odd spellings and typos included: a corrected spelling
// would find no translation and show untranslated.
class Translator {
public:
    // Placeholder values in the order they were set; names compare ignoring case.
    using Parms = QList<std::pair<QString, QString>>;

    // The rows of a language pop-up: the translation of every offered code (empty codes are none),
    // sorted, and the last row equal to current (-1 when none is).
    struct LanguageMenu {
        QStringList rows;
        int selected = -1;
    };

    // Look-ups are logged to log at level 3.
    explicit Translator(DebugLog &log);

    CaseInsensitiveMap<QString> translations;
    // Language codes offered by the central service, separated by ",".
    QString languages;
    QString defaultLanguage;
    bool haveTranslations = false;

    void AddTranslation(const QString &key, const QString &text);
    // The stored text, or the key itself; logs the key and the result at level 3.
    QString GetTranslation(const QString &key) const;
    // The same look-up without logging, then each "%name%" of parms replaced by its value, one name
    // after the other. Without parms the text comes back as stored.
    QString GetTranslation(const QString &key, const std::optional<Parms> &parms) const;
    // Adds the one built-in entry.
    void InitTranslations();

    LanguageMenu LanguageMenuRows(const QString &current) const;

private:
    DebugLog &log;
};
