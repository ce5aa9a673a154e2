// The reply to auth_server: the service's clock, the port to listen on and an update notice.
#include "core/Clock.h"
#include "core/Message.h"
#include "core/ServerState.h"
#include "service/QVAPIServerThread.h"
#include "service/ReplyReader.h"

#include <limits>

namespace {
// Local clock minus the service's clock, in whole seconds, measured when the reply arrived: the
// time the connection took to end and the reply to be parsed is no difference of the clocks.
void ReadClockOffset(const QString &serviceNow, const QDateTime &arrived, ServerState &state) {
    const QDateTime service = Clock::FromSql(serviceNow);
    if (!service.isValid())
        return;
    const qint64 offset = service.secsTo(arrived.isValid() ? arrived : state.Now());
    state.tzoffset =
        int(std::clamp<qint64>(offset, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

void QVAPIServerThread::API_auth_server() {
    QString updateLink;
    for (const QDomElement &child : ReplyReader::Children(QVAPIXML.documentElement())) {
        if (ReplyReader::Is(child, QStringLiteral("now")))
            ReadClockOffset(ReplyReader::Value(child), replyArrivedAt, state);
        else if (ReplyReader::Is(child, QStringLiteral("port")))
            ApplyListenerPort(ReplyReader::Value(child));
        else if (ReplyReader::Is(child, QStringLiteral("update_url")))
            updateLink = ReplyReader::Value(child);
    }
    if (!updateLink.isEmpty()) {
        Message message;
        message.message = QStringLiteral("info::auth_server::update");
        message.url = updateLink;
        message.AddToStack(state.messageStack);
    }
    state.isAuthorised = true;
}

// Starts the listener on the port or moves it there; text that is no TCP port leaves it as it is.
void QVAPIServerThread::ApplyListenerPort(const QString &text) {
    const std::optional<int> port = ReplyReader::Int32(text);
    if (listener.Get() && port && *port >= 1 && *port <= 65535)
        listener->ListenOnPort(quint16(*port));
}
