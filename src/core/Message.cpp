/*
 * Message keeps its placeholder values as a list that is created on the first Parm. Lookups match
 * names through SameText, and the translator receives the list, or nullopt when no value was ever
 * set.
 */
#include "core/Message.h"

#include "core/Text.h"

void Message::Parm(const QString &key, const QVariant &value) {
    if (!parms)
        parms.emplace();
    for (auto &[name, text] : *parms) {
        // The first matching entry takes the new text and keeps the spelling of its name.
        if (SameText(name, key)) {
            // Values are stored as the QVariant's string form.
            text = value.toString();
            return;
        }
    }
    parms->append({key, value.toString()});
}

QString Message::ParmValue(const QString &key) const {
    if (parms)
        for (const auto &[name, text] : *parms)
            if (SameText(name, key))
                return text;
    return {};
}

QString Message::GetTranslated(const Translator &translator) const {
    return translator.GetTranslation(message, parms);
}

void Message::AddToStack(QList<Message> &messageStack) const {
    messageStack.append(*this);
}
