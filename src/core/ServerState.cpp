/*
 * Builds the state with its outside effects, gives the current time as SQL text, and masks both
 * identity tokens in text meant for the log.
 */
#include "core/ServerState.h"

#include "core/Clock.h"

ServerState::ServerState(OutsideEffects outside) : effects(std::move(outside)) {}

QString ServerState::NowSql() const {
    return Clock::ToSql(Now());
}

QString ServerState::MaskSecrets(QString text) const {
    for (const QString &secret : {REALSUUID, REALSUUID2})
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("********"));
    return text;
}
