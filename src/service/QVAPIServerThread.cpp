/*
 * Routes each successful reply of the central service to the handler of the command it answers,
 * and sets up the one-shot timer that asks for the client list again. A reply not marked
 * successful returns false, so its command stays queued and is posted again.
 */
#include "service/QVAPIServerThread.h"
#include "core/ServerState.h"

#include "core/Message.h"
#include "core/Text.h"

#include <cmath>

namespace {
using Handler = void (QVAPIServerThread::*)();

// The replies with a handler of their own, by the command they answer. get_jobs is told apart by
// the "history" attribute; any other successful reply finishes its command and changes nothing.
const std::pair<QString, Handler> kHandlers[] = {
    {QStringLiteral("get_translations"), &QVAPIServerThread::API_get_translations},
    {QStringLiteral("get_clients"), &QVAPIServerThread::API_get_clients},
    {QStringLiteral("auth_server"), &QVAPIServerThread::API_auth_server},
    {QStringLiteral("mod_client"), &QVAPIServerThread::API_mod_client},
    {QStringLiteral("add_client"), &QVAPIServerThread::API_add_client},
    {QStringLiteral("check_port"), &QVAPIServerThread::API_check_port},
};
} // namespace

QVAPIServerThread::QVAPIServerThread(ServerState &serverState, PartLink<PortListener> &listenerPort,
                                     QObject *parent)
    : QVAPICoreThread(serverState, parent), listener(listenerPort) {
    clientsAgain.setSingleShot(true);
    // The retry interval is scaled by the run's time scale and rounded to whole milliseconds: with
    // a scale of 0.5, 10000 ms becomes 5000.
    clientsAgain.setInterval(std::lround(kRetryMs * state.effects.timeScale));
    connect(&clientsAgain, &QTimer::timeout, this, &QVAPIServerThread::AskForClientsAgain);
    // A kill request stops a pending timeout, so AskForClientsAgain does not run after the thread
    // is asked to stop.
    connect(this, &QVThread::killRequested, &clientsAgain, &QTimer::stop);
}

bool QVAPIServerThread::Event_GotXMLDoc(const QDomDocument &doc) {
    const QDomElement root = doc.documentElement();
    // Letter case is ignored; any other status, empty included, leaves the command unfinished.
    if (!SameText(root.attribute(QStringLiteral("status")), QStringLiteral("successful")))
        return false;
    const QString name = root.attribute(QStringLiteral("name"));
    if (SameText(name, QStringLiteral("get_jobs"))) {
        // Without a history attribute this is the current job list; with one, whatever its value,
        // it is the history.
        if (root.attribute(QStringLiteral("history")).isEmpty())
            API_get_jobs();
        else
            API_get_history();
        return true;
    }
    for (const auto &[command, handler] : kHandlers) {
        if (SameText(name, command)) {
            (this->*handler)();
            // The first case-insensitive match wins; a name found in no entry still finishes its
            // command.
            break;
        }
    }
    return true;
}

void QVAPIServerThread::API_add_client() {
    emit addClientDone();
}

void QVAPIServerThread::API_mod_client() {
    emit modClientDone();
}

void QVAPIServerThread::API_check_port() {
    Message message;
    message.message = QStringLiteral("error::check_port::blocked");
    message.destination = message.message;
    message.clear = true;
    message.priority = 10;
    message.AddToStack(state.messageStack);
}
