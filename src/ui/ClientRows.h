#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/CentralService.h"
#include "core/Client.h"
#include "core/PartLink.h"
#include "ui/KeyedRows.h"

#include <QCoroTask>
#include <QStringList>

class ListBox;
class QPushButton;
class ServerState;
class UIThread;

// The client list: mirrored from the client store on every pass, with the operator's deletions
// sent in one del_client per pass. Owns the list's rows.
class ClientRows {
public:
    // owner gives the walk its turns of the event loop and deletions go to service; they and
    // serverState must outlive this. The passes enable addButton, the window's New button.
    ClientRows(UIThread &owner, ServerState &serverState, PartLink<CentralService> &service, ListBox *box,
               QPushButton *addButton);

    void SetButtonStates();
    QCoro::Task<> UpdateClientList();
    // Index of the client's row, or -1.
    int RowOf(const QString &cuuid) const { return rows.RowOf(cuuid); }
    // The operator deletes these clients: the next pass removes them and tells the service.
    static void MarkDeleted(CaseInsensitiveMap<ClientPtr> &clientStack, const QStringList &cuuids);

private:
    void ShowClient(const QString &key, const Client &client);
    void RemoveRowsNotInStore();

    UIThread &thread;
    ServerState &state;
    PartLink<CentralService> &service;
    ListBox *list;
    QPushButton *newButton;
    KeyedRows rows;
};
