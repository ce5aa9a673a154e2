/*
 * Maps case-folded keys to tree items and holds new items aside until Flush hands them to the list
 * together; the destructor deletes any still waiting.
 */
#include "ui/KeyedRows.h"

#include "ui/ListBox.h"

#include <utility>

KeyedRows::KeyedRows(ListBox *box) : list(box) {}

KeyedRows::~KeyedRows() {
    qDeleteAll(waiting);
}

QTreeWidgetItem *KeyedRows::Find(const QString &key) const {
    return rows.value(key.toCaseFolded());
}

QTreeWidgetItem *KeyedRows::Add(const QString &key) {
    QTreeWidgetItem *row = list->NewRow(key);
    rows.insert(key.toCaseFolded(), row);
    waiting.append(row);
    return row;
}

bool KeyedRows::Remove(const QString &key) {
    QTreeWidgetItem *row = rows.take(key.toCaseFolded());
    if (!row)
        return false;
    // An item with no tree is still waiting, so it leaves the queue before it is removed.
    if (!row->treeWidget())
        waiting.removeOne(row);
    list->RemoveRow(row);
    return true;
}

void KeyedRows::Flush() {
    list->AddRows(std::exchange(waiting, {}));
}

int KeyedRows::RowOf(const QString &key) const {
    return list->RowOf(Find(key));
}
