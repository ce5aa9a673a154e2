// The reply to get_translations: the offered languages and the translations, added to those held.
#include "core/ServerState.h"
#include "service/QVAPICoreThread.h"
#include "service/ReplyReader.h"

void QVAPICoreThread::API_get_translations() {
    // Walks the reply's top-level children in order; only langs and translation elements are used,
    // and anything else is skipped.
    for (const QDomElement &child : ReplyReader::Children(QVAPIXML.documentElement())) {
        if (ReplyReader::Is(child, QStringLiteral("langs"))) {
            // A later langs element overwrites what an earlier one set.
            state.translator.defaultLanguage = child.attribute(QStringLiteral("selected"));
            state.translator.languages = ReplyReader::Value(child);
        } else if (ReplyReader::Is(child, QStringLiteral("translation"))) {
            state.translator.AddTranslation(ReplyReader::SubValue(child, 0), ReplyReader::SubValue(child, 1));
        }
    }
    // Set even when the reply held no translation element.
    state.translator.haveTranslations = true;
}
