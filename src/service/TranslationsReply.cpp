// The reply to get_translations: the offered languages and the translations, added to those held.
#include "core/Translator.h"
#include "service/QVAPICoreThread.h"
#include "service/ReplyReader.h"

void QVAPICoreThread::API_get_translations() {
    for (const QDomElement &child : ReplyReader::Children(QVAPIXML.documentElement())) {
        if (ReplyReader::Is(child, QStringLiteral("langs"))) {
            Translator::defaultLanguage = child.attribute(QStringLiteral("selected"));
            Translator::languages = ReplyReader::Value(child);
        } else if (ReplyReader::Is(child, QStringLiteral("translation"))) {
            Translator::AddTranslation(ReplyReader::SubValue(child, 0), ReplyReader::SubValue(child, 1));
        }
    }
    Translator::haveTranslations = true;
}
