// The reply to get_clients: the whole client list. It is built aside and swapped in at once, so an
// upload from a client that stays listed is never refused while the list is refreshed. Until the
// first list has arrived, it is asked for again.
#include "core/ServerState.h"
#include "core/Text.h"
#include "service/QVAPIServerThread.h"
#include "service/ReplyReader.h"

namespace {
const QString kNeverActive = QStringLiteral("0000-00-00 00:00:00");

ClientPtr ReadClient(const QStringList &values, const ClientPtr &previous, const ServerState &state) {
    auto client = std::make_shared<Client>();
    client->cuuid = values.value(0);
    client->name = values.value(1);
    client->email = values.value(2);
    client->lang = values.value(3);
    const QString activity = values.value(4);
    if (activity == kNeverActive)
        client->date_activity = state.translator.GetTranslation(QStringLiteral("Never"));
    else if (const auto local = ReplyReader::ShiftedDate(activity, state.tzoffset))
        client->date_activity = *local;
    else if (previous)
        client->date_activity = previous->date_activity;
    // A deletion the operator asked for and the interface has not yet sent stays pending.
    client->deleted = previous && previous->deleted;
    return client;
}
} // namespace

void QVAPIServerThread::API_get_clients() {
    CaseInsensitiveMap<ClientPtr> clients;
    for (const QDomElement &child : ReplyReader::Children(QVAPIXML.documentElement())) {
        if (!ReplyReader::Is(child, QStringLiteral("client")))
            continue;
        const QStringList values = ReplyReader::SubValues(child);
        const QString cuuid = values.value(0);
        if (cuuid.isEmpty() || clients.Contains(cuuid))
            continue;
        clients.Insert(cuuid, ReadClient(values, state.clientStack.Value(cuuid), state));
    }
    state.clientStack = std::move(clients);
    state.firstGetClientsRan = true;
}

// Uploads are left unanswered until a client list has arrived, and the interface asks for it once:
// an error reply (or a reply that finished the command without a list) must not leave it missing
// until the operator happens to change a client. Sooner than the next login, as a failed post is.
void QVAPIServerThread::CommandFinished(const QString &command) {
    if (SameText(command, QStringLiteral("get_clients")) && !state.firstGetClientsRan && !IsQueued(command) &&
        !clientsAgain.isActive())
        clientsAgain.start();
}

void QVAPIServerThread::AskForClientsAgain() {
    if (!state.firstGetClientsRan && !IsQueued(QStringLiteral("get_clients")))
        GetClients();
}
