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

// Keeps kept characters of value, the first and the last ones (which tell a job number best),
// around an ellipsis.
QString Shortened(const QString &value, qsizetype kept) {
    return value.left(kept - kept / 2) + QChar(0x2026) + value.right(kept / 2);
}

// The text of m followed by suffix. When that is too wide for the label, the value of m's
// shortenable placeholder is cut to the most characters with which the text fits, or to the
// ellipsis alone when none do.
QString FittedText(const Message &m, const MessageLocation &loc, const Translator &translator,
                   const QString &suffix) {
    const QString text = m.GetTranslated(translator) + suffix;
    const QString value = m.ParmValue(m.shortenable);
    if (m.shortenable.isEmpty() || value.isEmpty() || loc.location->Fits(text, loc.size))
        return text;
    const auto withValue = [&](qsizetype kept) {
        Message shortened = m;
        shortened.Parm(m.shortenable, Shortened(value, kept));
        return shortened.GetTranslated(translator) + suffix;
    };
    qsizetype fits = 0;
    qsizetype tooWide = value.size();
    while (tooWide - fits > 1) {
        const qsizetype kept = (fits + tooWide) / 2;
        if (loc.location->Fits(withValue(kept), loc.size))
            fits = kept;
        else
            tooWide = kept;
    }
    return withValue(fits);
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

        const QString link = LinkOf(m, state.translator);
        const QString linkNote = link.isEmpty()
                                     ? QString()
                                     : QStringLiteral(" (") +
                                           state.translator.GetTranslation(QStringLiteral("Click here")) +
                                           QStringLiteral(")");
        const QString text = FittedText(m, *loc, state.translator, linkNote);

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
