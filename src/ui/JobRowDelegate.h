#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/Job.h"

#include <QColor>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class DebugLog;

// Paints each job row's progress as a coloured bar behind the job-number cell (column 2) of
// the job and history lists. Rows are keyed by the juuid in column 0. Painting only reads the
// jobs: it changes neither the jobs nor the rows.
class JobRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // What painting needs of one job.
    struct RowJob {
        QString jobnumber;
        int progress = 0;
        QString status;
    };
    // Finds the job listed under a juuid; nothing when the store no longer holds it.
    using JobLookup = std::function<std::optional<RowJob>(const QString &juuid)>;

    struct Bar {
        QColor colour;
        int width = 0;
    };

    static constexpr int kJobNumberColumn = 2;
    static inline const QColor kFinished = QColor(0x92FF4D);
    static inline const QColor kFailed = QColor(0xFF4E4B);
    static inline const QColor kUnzipping = QColor(0xFFF800);
    static inline const QColor kSending = QColor(0xF4A200);

    // debugLog must outlive the delegate.
    JobRowDelegate(JobLookup lookup, DebugLog &debugLog, QObject *parent = nullptr);

    // Looks jobs up in store (the job or the history stack), which must outlive the lookup.
    static JobLookup LookupIn(const CaseInsensitiveMap<JobPtr> &store);

    // The bar for a job in a cell cellWidth pixels wide.
    static Bar BarFor(const QString &status, int progress, int cellWidth);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    // Draws the bar of the row's job behind the cell; false when the row's job is not in the store.
    bool FancyPaint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    JobLookup findJob;
    DebugLog &log;
};
