// The reply to get_clients: the whole client list. It is built aside and swapped in at once, so an
// upload from a client that stays listed is never refused while the list is refreshed.
#include "core/Server.h"
#include "core/Translator.h"
#include "service/QVAPIServerThread.h"
#include "service/ReplyReader.h"

namespace {
const QString kNeverActive = QStringLiteral("0000-00-00 00:00:00");

ClientPtr ReadClient(const QDomElement &child, const ClientPtr &previous) {
    auto client = std::make_shared<Client>();
    client->cuuid = ReplyReader::SubValue(child, 0);
    client->name = ReplyReader::SubValue(child, 1);
    client->email = ReplyReader::SubValue(child, 2);
    client->lang = ReplyReader::SubValue(child, 3);
    const QString activity = ReplyReader::SubValue(child, 4);
    if (activity == kNeverActive)
        client->date_activity = Translator::GetTranslation(QStringLiteral("Never"));
    else if (const auto local = ReplyReader::ShiftedDate(activity, Server::tzoffset))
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
        const QString cuuid = ReplyReader::SubValue(child, 0);
        if (cuuid.isEmpty() || clients.Contains(cuuid))
            continue;
        clients.Insert(cuuid, ReadClient(child, Server::clientStack.Value(cuuid)));
    }
    Server::clientStack = std::move(clients);
    Server::firstGetClientsRan = true;
}
