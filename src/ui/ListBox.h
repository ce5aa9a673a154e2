#pragma once

#include <QTreeWidget>

// A flat list with a heading row whose rows are reached by index, the way the window's
// job, client and history lists are used: add a row keyed by its column 0, read and
// write cells, remove rows and sort by the current sort column on request. Rows are
// never sorted behind the caller's back; a click on a heading sorts by that column.
class ListBox : public QTreeWidget {
    Q_OBJECT

public:
    ListBox(int columns, QWidget *parent = nullptr);

    int RowCount() const { return topLevelItemCount(); }
    int LastIndex() const { return RowCount() - 1; }
    // Appends a row whose column 0 holds key; the other cells are empty.
    void AddRow(const QString &key);
    void RemoveRow(int row);
    void DeleteAllRows();
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString &text);
    bool Selected(int row) const;
    // Row of the first row whose column 0 equals key (letter case ignored), or -1.
    int RowOf(const QString &key) const;

    void SetHeading(int column, const QString &text);
    // Widths as a comma-separated list of pixels or percentages of the list's width;
    // a 0 hides its column and the last column takes what remains.
    void SetColumnWidths(const QString &widths);
    void SetSortedColumn(int column);
    int SortedColumn() const { return sortColumn; }
    void SetColumnSortDirection(int column, Qt::SortOrder order);
    // Sorts the rows by the current sort column and its direction.
    void Sort();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void ApplyColumnWidths();
    void HeadingClicked(int column);

    QStringList widthSpecs;
    int sortColumn = 0;
    QList<Qt::SortOrder> sortOrders;
};
