/*
 * Wraps a QTreeWidget as a flat list addressed by row index, whose rows are ListRow items that
 * cache the text of the current sort column. Row additions, sort-column cell writes and sort
 * settings clear the sorted flag, and Sort reorders only while it is clear. Rows compare their
 * cached texts without letter case, or by leading number. Column widths come from a spec list that
 * is applied again on every resize. One optional column is widened to fit its widest cell, at the
 * expense of the widest other column.
 */
#include "ui/ListBox.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

namespace {

// The digits a text begins with, without leading zeros.
QStringView SignificantDigits(const QString &text) {
    // For "007ab" the digit run ends at index 3 and skipping zeros leaves "7"; for "000" or "abc"
    // the result is empty.
    qsizetype end = 0;
    while (end < text.size() && text[end].isDigit())
        ++end;
    qsizetype start = 0;
    while (start < end && text[start] == u'0')
        ++start;
    return QStringView(text).mid(start, end - start);
}

bool StartsWithDigit(const QString &text) {
    return !text.isEmpty() && text[0].isDigit();
}

// Texts that begin with a number sort by that number, before texts that do not; then as text.
int CompareByNumber(const QString &a, const QString &b) {
    // Digit-leading texts come first. Among them a shorter significant-digit run is the smaller
    // number, so "9" < "10" because 1 digit < 2, and runs of equal length compare digit by digit.
    if (StartsWithDigit(a) != StartsWithDigit(b))
        return StartsWithDigit(a) ? -1 : 1;
    const QStringView digitsA = SignificantDigits(a);
    const QStringView digitsB = SignificantDigits(b);
    if (digitsA.size() != digitsB.size())
        return digitsA.size() < digitsB.size() ? -1 : 1;
    if (const int byDigits = digitsA.compare(digitsB))
        return byDigits;
    // Equal numbers, such as "8" and "008 x", fall back to whole-text order without letter case.
    return a.compare(b, Qt::CaseInsensitive);
}

// Cells compare as text ignoring letter case, like every text comparison of the server, or by
// their number in a column that sorts by number.
// A row keeps the text of its sort column at hand, so sorting many rows reads no cell.
class ListRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // A copy of the sort column's text. NewRow, SetCell and SetSortedColumn keep it current; a row
    // made while another column is sorted holds an empty one until that column's cell is written.
    QString sortText;

    // Tells the view that the row changed, so that it paints the row again.
    void Repaint() { emitDataChanged(); }

    bool operator<(const QTreeWidgetItem &other) const override {
        // The casts take every item of the list to be a ListRow, as AddRow and NewRow make them; a
        // row not yet in a list has no treeWidget and compares as plain text.
        const auto *list = static_cast<const ListBox *>(treeWidget());
        const QString &otherText = static_cast<const ListRow &>(other).sortText;
        if (list && list->SortsByNumber(list->SortedColumn()))
            return CompareByNumber(sortText, otherText) < 0;
        return sortText.compare(otherText, Qt::CaseInsensitive) < 0;
    }
};

ListRow *Row(QTreeWidgetItem *item) {
    return static_cast<ListRow *>(item);
}

} // namespace

ListBox::ListBox(int columns, QWidget *parent)
    : QTreeWidget(parent), sortOrders(columns, Qt::AscendingOrder) {
    setColumnCount(columns);
    setHeaderLabels(QStringList(columns, QString()));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setDragEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &ListBox::HeadingClicked);
}

QTreeWidgetItem *ListBox::AddRow(const QString &key) {
    QTreeWidgetItem *row = NewRow(key);
    addTopLevelItem(row);
    // Clearing sorted makes the next Sort reorder; the widget's own sorting is disabled, so
    // nothing reorders on insertion.
    sorted = false;
    return row;
}

QTreeWidgetItem *ListBox::NewRow(const QString &key) const {
    auto *row = new ListRow;
    row->setText(0, key);
    // The key is column 0, so it is the sort text only when column 0 is sorted.
    if (sortColumn == 0)
        row->sortText = key;
    return row;
}

void ListBox::AddRows(const QList<QTreeWidgetItem *> &rows) {
    if (rows.isEmpty())
        return;
    addTopLevelItems(rows);
    sorted = false;
}

void ListBox::RemoveRow(int row) {
    // takeTopLevelItem gives null for an index out of range, and deleting null does nothing.
    delete takeTopLevelItem(row);
}

void ListBox::RemoveRow(QTreeWidgetItem *row) {
    // Destroying a QTreeWidgetItem detaches it from its tree first.
    delete row;
}

QString ListBox::Cell(int row, int column) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void ListBox::SetCell(int row, int column, const QString &text) {
    if (QTreeWidgetItem *item = topLevelItem(row))
        SetCell(item, column, text);
}

void ListBox::SetCell(QTreeWidgetItem *row, int column, const QString &text) {
    // An unchanged text returns early, so writing the same values again neither forces a re-sort
    // nor re-measures the fitted column.
    if (row->text(column) == text)
        return;
    row->setText(column, text);
    if (column == sortColumn) {
        Row(row)->sortText = text;
        sorted = false;
    }
    // NoteContentWidth ignores texts no wider than the widest seen, so a shrinking cell never
    // narrows the column.
    if (column == fittedColumn)
        NoteContentWidth(column, text);
}

void ListBox::Repaint(QTreeWidgetItem *row) {
    if (row->treeWidget() == this)
        Row(row)->Repaint();
}

bool ListBox::Selected(int row) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    return item && item->isSelected();
}

int ListBox::RowOf(QTreeWidgetItem *row) const {
    return row ? indexOfTopLevelItem(row) : -1;
}

void ListBox::SetHeading(int column, const QString &text) {
    headerItem()->setText(column, text);
}

void ListBox::SetColumnWidths(const QString &widths) {
    widthSpecs = widths.split(',');
    ApplyColumnWidths();
}

void ListBox::ApplyColumnWidths() {
    // Example for a 500-pixel viewport, six columns and specs "0,0,15%,60%,25%": 0, 0, 75, 300,
    // 125, and the sixth column gets the remaining 0. Each column past the spec list takes what is
    // left.
    const int available = viewport()->width();
    QList<int> widths;
    int used = 0;
    for (int column = 0; column < columnCount(); ++column) {
        int width = available - used;
        if (column < widthSpecs.size()) {
            QString spec = widthSpecs[column].trimmed();
            width = spec.endsWith('%') ? available * spec.chopped(1).toInt() / 100 : spec.toInt();
        }
        // When earlier specs add up to more than the viewport, the remaining room is negative and
        // is clamped to 0.
        widths.append(std::max(width, 0));
        used += widths.last();
    }
    // A fitted column that needs more room takes it from the widest other column.
    if (fittedColumn >= 0 && fittedColumn < widths.size() && widths[fittedColumn] > 0 &&
        fittedWidth > widths[fittedColumn]) {
        // The widest other column, the first one on ties, loses exactly the pixels the fitted
        // column gains: a fitted 75 needing 90 takes 15 from a 300, leaving 285.
        int widest = -1;
        for (int column = 0; column < widths.size(); ++column)
            if (column != fittedColumn && (widest < 0 || widths[column] > widths[widest]))
                widest = column;
        const int extra = fittedWidth - widths[fittedColumn];
        widths[fittedColumn] = fittedWidth;
        if (widest >= 0)
            widths[widest] = std::max(widths[widest] - extra, 1);
    }
    // Widths below this are hidden instead of set; a width of 0 always is, since narrowest is at
    // least 1.
    const int narrowest = std::max(header()->minimumSectionSize(), 1);
    for (int column = 0; column < widths.size(); ++column) {
        const bool hidden = widths[column] < narrowest;
        setColumnHidden(column, hidden);
        if (!hidden)
            setColumnWidth(column, widths[column]);
    }
}

void ListBox::SetColumnFitsContent(int column) {
    fittedColumn = column;
    // Resetting to 0 and measuring every row again makes the fitted width that of the widest text
    // now in the column.
    fittedWidth = 0;
    for (int row = 0; row < RowCount(); ++row)
        NoteContentWidth(column, Cell(row, column));
}

// The width a cell needs to show its text whole: the text and the item view's margins.
void ListBox::NoteContentWidth(int column, const QString &text) {
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // With a margin of 2, a text 60 pixels wide needs 60 + 4 + 1 = 65 pixels.
    const int needed = fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
    if (needed <= fittedWidth)
        return;
    fittedWidth = needed;
    // Widths are applied again only when the column really is too narrow, not for every wider text
    // that still fits.
    if (needed > columnWidth(column))
        ApplyColumnWidths();
}

void ListBox::SetColumnSortsByNumber(int column) {
    numberColumn = column;
    // Only one column sorts by number, since SortsByNumber compares against this single index;
    // setting another replaces it.
    sorted = false;
}

void ListBox::SetSortedColumn(int column) {
    sortColumn = column;
    sorted = false;
    // Every row's cached text is reloaded from the new column, so a change of sort column reads
    // each row's cell once.
    for (int row = 0; row < RowCount(); ++row)
        Row(topLevelItem(row))->sortText = Cell(row, column);
    header()->setSortIndicatorShown(true);
    // For a column outside the list, sortOrders.value gives a default-constructed order, which is
    // ascending.
    header()->setSortIndicator(column, sortOrders.value(column));
}

void ListBox::SetColumnSortDirection(int column, Qt::SortOrder order) {
    if (column < 0 || column >= sortOrders.size())
        return;
    sortOrders[column] = order;
    if (column == sortColumn) {
        header()->setSortIndicator(column, order);
        sorted = false;
    }
}

void ListBox::Sort() {
    if (sorted)
        return;
    // sortItems calls each ListRow's operator<, which reads only the cached texts, in the column's
    // remembered direction.
    sortItems(sortColumn, sortOrders.value(sortColumn));
    sorted = true;
}

void ListBox::resizeEvent(QResizeEvent *event) {
    QTreeWidget::resizeEvent(event);
    // Percentage widths depend on the viewport, so every resize computes all column widths again.
    ApplyColumnWidths();
}

void ListBox::HeadingClicked(int column) {
    // A click on the sorted column flips its direction; a click on another column sorts it in its
    // remembered direction without flipping.
    if (column == sortColumn)
        SetColumnSortDirection(column, sortOrders.value(column) == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                      : Qt::AscendingOrder);
    SetSortedColumn(column);
    Sort();
}
