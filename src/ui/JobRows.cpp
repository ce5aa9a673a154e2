/*
 * Keeps, per case-folded juuid, a Shown record beside the row that KeyedRows holds. Show makes a
 * missing row or skips an unchanged one, and Write sets the cells and then records the job's
 * values for the next comparison. AddHistoryRow writes a row once from the history store and marks
 * it so that the next Show rewrites it. Remove drops both the record and the row.
 */
#include "ui/JobRows.h"

#include "core/Clock.h"
#include "core/ServerState.h"
#include "ui/ListBox.h"

namespace {

// The last update as SQL date-time text; the current local time when the job has none. A text
// that is no date is shown as it is.
QString DateText(const QString &lastupdate, const ServerState &state) {
    if (lastupdate.isEmpty())
        return state.NowSql();
    QDateTime date = Clock::FromSqlWallClock(lastupdate);
    // A text that is not an SQL date-time but a bare year-month-day is read as midnight UTC.
    if (!date.isValid())
        date = QDateTime(QDate::fromString(lastupdate, QStringLiteral("yyyy-MM-dd")), QTime(0, 0), Qt::UTC);
    return date.isValid() ? Clock::ToSqlWallClock(date) : lastupdate;
}

} // namespace

JobRows::JobRows(ListBox *box, ServerState &serverState) : list(box), state(serverState), items(box) {}

bool JobRows::Has(const QString &juuid) const {
    return rows.contains(juuid.toCaseFolded());
}

// History rows are always rewritten, since they hold raw dates and three-digit progress.
bool JobRows::Unchanged(const Shown &shown, const Job &job) {
    // A job without a last update shows the current time, which moves on.
    return !shown.fromHistory && !job.lastupdate.isEmpty() && shown.jobnumber == job.jobnumber &&
           shown.progress == job.progress && shown.status == job.status &&
           shown.clientname == job.clientname && shown.lastupdate == job.lastupdate &&
           shown.bytes == job.bytes;
}

bool JobRows::Show(const Job &job) {
    const QString key = job.juuid.toCaseFolded();
    auto shown = rows.find(key);
    if (shown == rows.end()) {
        items.Add(job.juuid);
        shown = rows.insert(key, Shown{});
    } else if (Unchanged(*shown, job)) {
        return false;
    }
    Write(items.Find(key), *shown, job);
    return true;
}

void JobRows::Write(QTreeWidgetItem *row, Shown &shown, const Job &job) {
    // Progress only rises: with 60 shown, a report of 40 leaves the cell at 60.
    if (shown.topProgress < job.progress) {
        shown.topProgress = job.progress;
        list->SetCell(row, kProgressColumn, QString::number(job.progress));
        state.log.Debug(QStringLiteral("progress for job %1 = %2").arg(job.jobnumber).arg(job.progress), 3);
    }
    if (!job.jobnumber.isEmpty()) {
        shown.number = job.jobnumber;
        // At 100 or above, percent becomes -1 and the number loses its suffix: number 7 at width 3
        // reads "007 (42%)" at 42 and "007" at 100.
        shown.percent = job.progress > 99 ? -1 : job.progress;
        list->SetCell(row, kJobNumberColumn, NumberText(shown));
    }
    if (!job.clientname.isEmpty())
        list->SetCell(row, kClientColumn, job.clientname);
    list->SetCell(row, kDateColumn, DateText(job.lastupdate, state));
    if (job.bytes > 0)
        list->SetCell(row, kBytesColumn, QString::number(job.bytes));
    // The bar shows the progress and the status, which may change while every text stays.
    if (shown.progress != job.progress || shown.status != job.status)
        list->Repaint(row);
    // Recorded after writing, so that Unchanged compares the next job against the values this
    // write used.
    shown.fromHistory = false;
    shown.jobnumber = job.jobnumber;
    shown.progress = job.progress;
    shown.status = job.status;
    shown.clientname = job.clientname;
    shown.lastupdate = job.lastupdate;
    shown.bytes = job.bytes;
}

void JobRows::AddHistoryRow(const Job &job) {
    QTreeWidgetItem *row = items.Add(job.juuid);
    // Expects no row for the juuid, which UpdateHistoryList checks with Has.
    Shown &shown = *rows.insert(job.juuid.toCaseFolded(), Shown{});
    shown.fromHistory = true;
    shown.topProgress = job.progress;
    shown.number = job.jobnumber;
    // Padded to three digits, so 5 becomes "005".
    list->SetCell(row, kProgressColumn, QString::number(job.progress).rightJustified(3, '0'));
    list->SetCell(row, kJobNumberColumn, NumberText(shown));
    list->SetCell(row, kClientColumn, job.clientname);
    list->SetCell(row, kDateColumn, job.lastupdate);
    list->SetCell(row, kBytesColumn, QString::number(job.bytes));
}

void JobRows::Remove(const QString &juuid) {
    rows.remove(juuid.toCaseFolded());
    items.Remove(juuid);
}

// Rows with no job number yet are skipped; an unchanged width costs nothing.
bool JobRows::SetNumberWidth(int width) {
    if (width == numberWidth)
        return false;
    numberWidth = width;
    for (auto row = rows.cbegin(); row != rows.cend(); ++row)
        if (!row->number.isEmpty())
            list->SetCell(items.Find(row.key()), kJobNumberColumn, NumberText(*row));
    return true;
}

QString JobRows::NumberText(const Shown &shown) const {
    // Only shorter numbers are padded; a number longer than the width is shown whole.
    const QString number =
        shown.number.size() < numberWidth ? shown.number.rightJustified(numberWidth, '0') : shown.number;
    return shown.percent < 0 ? number : QStringLiteral("%1 (%2%)").arg(number).arg(shown.percent);
}
