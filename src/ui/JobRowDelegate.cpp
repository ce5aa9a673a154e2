/*
 * Paints a coloured progress bar behind the job-number cell of each row. paint leaves other
 * columns to the base delegate; for the job-number cell it draws the item background, lets
 * FancyPaint fill the bar, then draws the text with selection and hover cleared. FancyPaint finds
 * the job through the lookup under the row's column-0 juuid, and BarFor turns the status and
 * progress into a colour and a width.
 */
#include "ui/JobRowDelegate.h"

#include "core/DebugLog.h"

#include <QApplication>
#include <QPainter>

namespace {

bool IsFinished(const QString &status) {
    return status.compare(QLatin1String("completed"), Qt::CaseInsensitive) == 0 ||
           status.compare(QLatin1String("accepted"), Qt::CaseInsensitive) == 0;
}

bool Is(const QString &status, QLatin1String word) {
    return status.compare(word, Qt::CaseInsensitive) == 0;
}

} // namespace

JobRowDelegate::JobRowDelegate(JobLookup lookup, DebugLog &debugLog, QObject *parent)
    : QStyledItemDelegate(parent), findJob(std::move(lookup)), log(debugLog) {}

// The store is captured by reference and read on each call; a missing or null entry yields
// nothing.
JobRowDelegate::JobLookup JobRowDelegate::LookupIn(const CaseInsensitiveMap<JobPtr> &store) {
    return [&store](const QString &juuid) -> std::optional<RowJob> {
        const JobPtr *job = store.Find(juuid);
        if (!job || !*job)
            return std::nullopt;
        return RowJob{(*job)->jobnumber, (*job)->progress, (*job)->status};
    };
}

// share truncates progress × cellWidth / 100, so 37% of a 200-pixel cell is 74 pixels. A finished
// job below 100 gets a full-width failed bar; every other case gets share.
JobRowDelegate::Bar JobRowDelegate::BarFor(const QString &status, int progress, int cellWidth) {
    const int share = int(qint64(progress) * cellWidth / 100.0);
    if (IsFinished(status))
        return progress < 100 ? Bar{kFailed, cellWidth} : Bar{kFinished, share};
    if (Is(status, QLatin1String("unzipping")))
        return {kUnzipping, share};
    if (Is(status, QLatin1String("cancelled")))
        return {kFailed, share};
    return {kSending, share};
}

bool JobRowDelegate::FancyPaint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    const QString juuid = index.siblingAtColumn(0).data().toString();
    const std::optional<RowJob> job = findJob(juuid);
    if (!job)
        return false;
    log.Debug(QStringLiteral("got job ") + job->jobnumber + QStringLiteral(" from stack"), 5);
    const QRect cell = option.rect;
    const Bar bar = BarFor(job->status, job->progress, cell.width());
    const QString listName = option.widget ? option.widget->objectName() : QString();
    log.Debug(QStringLiteral("%1%2 ::: %3 ::: %4")
                  .arg(listName, job->jobnumber)
                  .arg(job->progress)
                  .arg(job->status),
              4);
    const QRect barRect(cell.left() + 1, cell.top() + 1, bar.width, cell.height() - 1);
    // Clipping to the cell keeps a progress above 100 from painting past the cell.
    painter->fillRect(barRect.intersected(cell), bar.colour);
    return true;
}

void JobRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const {
    if (index.column() != kJobNumberColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    QStyle *style = cell.widget ? cell.widget->style() : QApplication::style();
    // The list's own background and selection first, then the bar, then the text over both.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, cell.widget);
    painter->save();
    FancyPaint(painter, cell, index);
    painter->restore();
    // With selection, hover and background brush cleared, drawControl does not repaint a selection
    // or background over the bar and draws only the text on top.
    cell.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
    cell.backgroundBrush = Qt::NoBrush;
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
}
