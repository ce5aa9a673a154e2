#pragma once

#include "core/Translator.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One interface message. Producers fill it field by field, call Parm for each placeholder and end
// with AddToStack; the interface thread shows it with Globals::ProcessMessages.
class Message {
public:
    // Translation key of the text; also identifies the message for the clear rule.
    QString message;
    QString destination = QStringLiteral("default");
    std::optional<Translator::Parms> parms;
    QString caption;
    int priority = 0;
    // A clear message empties its location when that location shows the same key.
    bool clear = false;
    QString url;
    // The placeholder whose value loses its middle to an ellipsis when the text is too wide for
    // its label in one line; the rest of the text is never cut. Empty: the text is shown whole.
    QString shortenable;

    // Sets one placeholder value, replacing an earlier value for the same name.
    void Parm(const QString &key, const QVariant &value);
    // The value set for a placeholder; empty when none is.
    QString ParmValue(const QString &key) const;
    QString GetTranslated(const Translator &translator) const;
    // Appends a copy of this message to the message queue.
    void AddToStack(QList<Message> &messageStack) const;
};
