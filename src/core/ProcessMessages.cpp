#include "core/Globals.h"
#include "core/MessageLabel.h"
#include "core/ServerState.h"
#include "core/Text.h"

namespace Globals {

namespace {

const QString defaultDestination = QStringLiteral("default");

// The link of a message: its url, or the translation of the url when the url is the message's key.
QString LinkOf(const Message &m, const Translator &translator) {
    return SameText(m.url, m.message) ? translator.GetTranslation(m.url) : m.url;
}

void Clear(const Message &m, MessageLocation &loc) {
    if (!SameText(loc.message, m.message))
        return;
    loc.priority = 0;
    loc.message.clear();
    loc.location->SetText(QString());
    loc.location->SetUrl(QString());
}

void Show(const Message &m, MessageLocation &loc, const QString &text, const QString &link, DebugLog &log) {
    log.Debug(QStringLiteral("Processing message"), 3);
    log.Debug(m.message, 3);
    log.Debug(QStringLiteral("translated to: ") + text, 3);
    loc.location->SetTextSize(loc.size);
    loc.location->SetText(text);
    loc.location->SetUrl(link);
    loc.location->SetVisible(true);
    loc.message = m.message;
    loc.priority = m.priority;
}

} // namespace

void ProcessMessages(ServerState &state) {
    DebugLog &log = state.log;
    while (!state.messageStack.isEmpty()) {
        Message m = state.messageStack.first();
        if (!state.UIObjects.Contains(m.destination))
            m.destination = defaultDestination;
        MessageLocation *loc = state.UIObjects.Find(m.destination);
        if (!loc || !loc->location)
            return; // nowhere to show it yet: the queue waits for the locations
        log.Debug(QStringLiteral("destination: ") + m.destination, 3);

        QString text = m.GetTranslated(state.translator);
        const QString link = LinkOf(m, state.translator);
        if (!link.isEmpty())
            text += QStringLiteral(" (") + state.translator.GetTranslation(QStringLiteral("Click here")) +
                    QStringLiteral(")");

        const bool acts = m.clear || (!SameText(loc->location->Text(), text) &&
                                      (loc->priority == 0 || loc->priority < m.priority));
        if (acts && m.clear)
            Clear(m, *loc);
        else if (acts)
            Show(m, *loc, text, link, log);
        else
            log.Debug(QStringLiteral("Skipping: ") + loc->message, 3);
        state.messageStack.removeFirst();
    }
}

} // namespace Globals
