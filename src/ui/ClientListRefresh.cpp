// The client list: mirrored from the client store on every pass, with the operator's deletions
// sent in one del_client per pass.
#include "ui/UIThread.h"

#include "core/Globals.h"
#include "core/Server.h"
#include "service/QVAPICoreThread.h"
#include "ui/ListBox.h"
#include "ui/MainWindow.h"

#include <QElapsedTimer>
#include <QPushButton>

void UIThread::SetButtonStates() {
    MainWindow::Instance()->AddClientButton->setEnabled(true);
}

QCoro::Task<> UIThread::UpdateClientList() {
    ListBox *list = MainWindow::Instance()->ClientList;
    Globals::Debug(QStringLiteral("clientStack length: ") + QString::number(Server::clientStack.Count()), 3);
    QString removed;
    QElapsedTimer slice;
    slice.start();
    for (const QString &key : Server::clientStack.Keys()) {
        Globals::Debug(key, 3);
        const ClientPtr client = Server::clientStack.Value(key);
        if (!client)
            continue; // dropped by a client list that arrived while this walk gave way
        if (Globals::Logs(4))
            for (const QString &field :
                 {client->cuuid, client->name, client->email, client->lang, client->date_activity})
                Globals::Debug(field, 4);
        if (!list->HasRow(key)) {
            Globals::Debug(QStringLiteral("insert row"), 3);
            list->AddRow(client->cuuid);
        }
        list->SetCell(key, 1, client->name);
        list->SetCell(key, 2, client->email);
        list->SetCell(key, 3, client->date_activity);
        list->SetCell(key, 4, client->lang);
        if (client->deleted) {
            Globals::Debug(QStringLiteral("client ") + client->name + QStringLiteral(" has been deleted"), 2);
            Globals::Debug(QStringLiteral("row number: ") + QString::number(list->RowOf(key)), 3);
            removed += client->cuuid + ',';
            list->RemoveRow(key);
            Server::clientStack.Remove(key);
        }
        if (SliceUsed(slice))
            co_await GiveWay();
    }
    // Rows of clients that are no longer in the store go too.
    for (int row = 0; row < list->RowCount();) {
        if (Server::clientStack.Contains(list->Cell(row, 0)))
            ++row;
        else
            list->RemoveRow(row);
    }
    if (!removed.isEmpty()) {
        removed.chop(1);
        Globals::theAPIThread->DelClient(removed);
    }
    list->Sort();
}
