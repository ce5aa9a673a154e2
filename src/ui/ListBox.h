#pragma once

#include <QHash>
#include <QTreeWidget>

// A flat list with a heading row whose rows are reached by index or by key, the way the
// window's job, client and history lists are used: add a row keyed by its column 0, read
// and write cells, remove rows and sort by the current sort column on request. A hash from
// key to row finds a row without a scan. Rows are never sorted behind the caller's back; a
// click on a heading sorts by that column.
class ListBox : public QTreeWidget {
    Q_OBJECT

public:
    ListBox(int columns, QWidget *parent = nullptr);

    int RowCount() const { return topLevelItemCount(); }
    int LastIndex() const { return RowCount() - 1; }
    // Appends a row whose column 0 holds key; the other cells are empty. Keys compare ignoring
    // letter case, and a list holds at most one row per key.
    void AddRow(const QString &key);
    void RemoveRow(int row);
    void RemoveRow(const QString &key);
    void DeleteAllRows();
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString &text);
    void SetCell(const QString &key, int column, const QString &text);
    bool Selected(int row) const;
    bool HasRow(const QString &key) const;
    // Index of the row whose column 0 equals key (letter case ignored), or -1.
    int RowOf(const QString &key) const;

    void SetHeading(int column, const QString &text);
    // Widths as a comma-separated list of pixels or percentages of the list's width;
    // a 0 hides its column and the last column takes what remains.
    void SetColumnWidths(const QString &widths);
    void SetSortedColumn(int column);
    int SortedColumn() const { return sortColumn; }
    void SetColumnSortDirection(int column, Qt::SortOrder order);
    // The column's cells sort by the number they begin with, then as text.
    void SetColumnSortsByNumber(int column);
    bool SortsByNumber(int column) const { return column == numberColumn; }
    // The column is at least as wide as its widest cell; the widest other column gives way.
    void SetColumnFitsContent(int column);
    // Sorts the rows by the current sort column and its direction, when a row or a cell of
    // that column changed since the last sort.
    void Sort();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void ApplyColumnWidths();
    void HeadingClicked(int column);
    void NoteContentWidth(int column, const QString &text);
    void WriteCell(QTreeWidgetItem *item, int column, const QString &text);

    QStringList widthSpecs;
    int sortColumn = 0;
    QList<Qt::SortOrder> sortOrders;
    bool sorted = true;
    int numberColumn = -1;
    int fittedColumn = -1;
    int fittedWidth = 0;
    QHash<QString, QTreeWidgetItem *> rowsByKey; // by case-folded key
};
