#pragma once

#include <QTreeWidget>

// A flat list with a heading row whose rows are reached by index or through their items, the way
// the window's job, client and history lists are used: add a row keyed by its column 0, read and
// write cells, remove rows and sort by the current sort column on request. Finding a row by its key
// is up to the owner of the rows. Rows are never sorted behind the caller's back; a click on a
// heading sorts by that column.
class ListBox : public QTreeWidget {
    Q_OBJECT

public:
    ListBox(int columns, QWidget *parent = nullptr);

    int RowCount() const { return topLevelItemCount(); }
    int LastIndex() const { return RowCount() - 1; }
    // Appends a row whose column 0 holds key; the other cells are empty.
    QTreeWidgetItem *AddRow(const QString &key);
    // A row as AddRow makes it, not yet in the list; its cells can be written before AddRows puts it
    // in. Thousands of rows put in at once cost the view one insertion instead of thousands.
    QTreeWidgetItem *NewRow(const QString &key) const;
    void AddRows(const QList<QTreeWidgetItem *> &rows);
    void RemoveRow(int row);
    // Removes and deletes the row, which may also be one not yet in the list.
    void RemoveRow(QTreeWidgetItem *row);
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString &text);
    void SetCell(QTreeWidgetItem *row, int column, const QString &text);
    // Redraws a row of the list whose painting changed while its texts did not.
    void Repaint(QTreeWidgetItem *row);
    bool Selected(int row) const;
    // The row's index, or -1 when it is not in the list.
    int RowOf(QTreeWidgetItem *row) const;

    void SetHeading(int column, const QString &text);
    // Widths as a comma-separated list of pixels or percentages of the list's width; the last
    // column takes what remains. A column narrower than the heading allows a section is hidden: a
    // 0, or a last column left only the pixels that rounding spared, which the heading would widen
    // past the list's right edge, so that Right or a click there would scroll the rows sideways.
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

    QStringList widthSpecs;
    int sortColumn = 0;
    QList<Qt::SortOrder> sortOrders;
    bool sorted = true;
    int numberColumn = -1;
    int fittedColumn = -1;
    int fittedWidth = 0;
};
