#pragma once

#include "core/Client.h"
#include "ui/KeyedRows.h"

#include <QCoroTask>
#include <QStringList>

class ListBox;
class UIThread;

// The client list: mirrored from the client store on every pass, with the operator's deletions
// sent in one del_client per pass. Owns the list's rows.
class ClientRows {
public:
    // thread gives the walk its turns of the event loop; it must outlive this.
    ClientRows(UIThread &owner, ListBox *box);

    void SetButtonStates();
    QCoro::Task<> UpdateClientList();
    // Index of the client's row, or -1.
    int RowOf(const QString &cuuid) const { return rows.RowOf(cuuid); }
    // The operator deletes these clients: the next pass removes them and tells the service.
    static void MarkDeleted(const QStringList &cuuids);

private:
    void ShowClient(const QString &key, const Client &client);
    void RemoveRowsNotInStore();

    UIThread &thread;
    ListBox *list;
    KeyedRows rows;
};
