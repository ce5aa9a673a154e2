#include "ui/ListBox.h"

#include <QHeaderView>
#include <QScrollBar>

namespace {

// Cells compare as text ignoring letter case, like every text comparison of the server.
class ListRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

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

void ListBox::AddRow(const QString &key) {
    auto *item = new ListRow(this);
    item->setText(0, key);
}

void ListBox::RemoveRow(int row) {
    delete takeTopLevelItem(row);
}

void ListBox::DeleteAllRows() {
    clear();
}

QString ListBox::Cell(int row, int column) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void ListBox::SetCell(int row, int column, const QString &text) {
    if (QTreeWidgetItem *item = topLevelItem(row); item && item->text(column) != text)
        item->setText(column, text);
}

bool ListBox::Selected(int row) const {
    const QTreeWidgetItem *item = topLevelItem(row);
    return item && item->isSelected();
}

int ListBox::RowOf(const QString &key) const {
    for (int row = 0; row < RowCount(); ++row)
        if (topLevelItem(row)->text(0).compare(key, Qt::CaseInsensitive) == 0)
            return row;
    return -1;
}

void ListBox::SetHeading(int column, const QString &text) {
    headerItem()->setText(column, text);
}

void ListBox::SetColumnWidths(const QString &widths) {
    widthSpecs = widths.split(',');
    ApplyColumnWidths();
}

void ListBox::ApplyColumnWidths() {
    const int available = viewport()->width();
    int used = 0;
    for (int column = 0; column < columnCount(); ++column) {
        int width = available - used;
        if (column < widthSpecs.size()) {
            QString spec = widthSpecs[column].trimmed();
            width = spec.endsWith('%') ? available * spec.chopped(1).toInt() / 100 : spec.toInt();
        }
        setColumnHidden(column, width <= 0);
        if (width > 0) {
            setColumnWidth(column, width);
            used += width;
        }
    }
}

void ListBox::SetSortedColumn(int column) {
    sortColumn = column;
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, sortOrders.value(column));
}

void ListBox::SetColumnSortDirection(int column, Qt::SortOrder order) {
    if (column < 0 || column >= sortOrders.size())
        return;
    sortOrders[column] = order;
    if (column == sortColumn)
        header()->setSortIndicator(column, order);
}

void ListBox::Sort() {
    sortItems(sortColumn, sortOrders.value(sortColumn));
}

void ListBox::resizeEvent(QResizeEvent *event) {
    QTreeWidget::resizeEvent(event);
    ApplyColumnWidths();
}

void ListBox::HeadingClicked(int column) {
    if (column == sortColumn)
        SetColumnSortDirection(column, sortOrders.value(column) == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                      : Qt::AscendingOrder);
    SetSortedColumn(column);
    Sort();
}
