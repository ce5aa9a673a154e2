#include "core/Message.h"

#include "core/Globals.h"
#include "core/Text.h"

void Message::Parm(const QString &key, const QVariant &value) {
    if (!parms)
        parms.emplace();
    for (auto &[name, text] : *parms) {
        if (SameText(name, key)) {
            text = value.toString();
            return;
        }
    }
    parms->append({key, value.toString()});
}

QString Message::GetTranslated() const {
    return Translator::GetTranslation(message, parms);
}

void Message::AddToStack() const {
    Globals::messageStack.append(*this);
}
