#pragma once

#include <QHash>
#include <QList>
#include <QString>

class ListBox;
class QTreeWidgetItem;

// The rows of one list found by their key, the text of column 0, ignoring letter case; a list
// holds at most one row per key. New rows wait outside the list until Flush puts them all in at
// once, so that a walk adding thousands of rows costs the view one insertion. A key's row can be
// written while it waits.
class KeyedRows {
public:
    explicit KeyedRows(ListBox *box);
    ~KeyedRows();
    KeyedRows(const KeyedRows &) = delete;
    KeyedRows &operator=(const KeyedRows &) = delete;

    ListBox *List() const { return list; }
    // The key's row, or nullptr.
    QTreeWidgetItem *Find(const QString &key) const;
    // A new row for key, shown from the next Flush on.
    QTreeWidgetItem *Add(const QString &key);
    // Removes the key's row; returns whether there was one.
    bool Remove(const QString &key);
    // Puts the rows added since the last Flush into the list.
    void Flush();
    // Index of the key's row in the list, or -1 (also while it waits for Flush).
    int RowOf(const QString &key) const;

private:
    ListBox *list;
    QHash<QString, QTreeWidgetItem *> rows; // by case-folded key
    QList<QTreeWidgetItem *> waiting;
};
