// The reply to get_translations: the offered languages and the translations, added to those held.
#include "core/LegacyState.h"
#include "core/Translator.h"
#include "service/QVAPICoreThread.h"
#include "service/ReplyReader.h"

void QVAPICoreThread::API_get_translations() {
    for (const QDomElement &child : ReplyReader::Children(QVAPIXML.documentElement())) {
        if (ReplyReader::Is(child, QStringLiteral("langs"))) {
            LegacyState().translator.defaultLanguage = child.attribute(QStringLiteral("selected"));
            LegacyState().translator.languages = ReplyReader::Value(child);
        } else if (ReplyReader::Is(child, QStringLiteral("translation"))) {
            LegacyState().translator.AddTranslation(ReplyReader::SubValue(child, 0),
                                                    ReplyReader::SubValue(child, 1));
        }
    }
    LegacyState().translator.haveTranslations = true;
}
