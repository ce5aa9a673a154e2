#include "ui/JobRows.h"

#include "core/Clock.h"
#include "core/Globals.h"
#include "ui/ListBox.h"

namespace {

// The last update as SQL date-time text; the current local time when the job has none. A text
// that is no date is shown as it is.
QString DateText(const QString &lastupdate) {
    if (lastupdate.isEmpty())
        return Clock::NowSql();
    QDateTime date = Clock::FromSqlWallClock(lastupdate);
    if (!date.isValid())
        date = QDateTime(QDate::fromString(lastupdate, QStringLiteral("yyyy-MM-dd")), QTime(0, 0), Qt::UTC);
    return date.isValid() ? Clock::ToSqlWallClock(date) : lastupdate;
}

} // namespace

JobRows::JobRows(ListBox *list) : list(list) {}

bool JobRows::Has(const QString &juuid) const {
    return rows.contains(juuid.toCaseFolded());
}

bool JobRows::Unchanged(const Shown &shown, const Job &job) {
    // A job without a last update shows the current time, which moves on.
    return !shown.fromHistory && !job.lastupdate.isEmpty() && shown.jobnumber == job.jobnumber &&
           shown.progress == job.progress && shown.clientname == job.clientname &&
           shown.lastupdate == job.lastupdate && shown.bytes == job.bytes;
}

bool JobRows::Show(const Job &job) {
    const QString key = job.juuid.toCaseFolded();
    auto row = rows.find(key);
    if (row == rows.end()) {
        list->AddRow(job.juuid);
        row = rows.insert(key, Shown{});
    } else if (Unchanged(*row, job)) {
        return false;
    }
    Write(key, *row, job);
    return true;
}

void JobRows::Write(const QString &key, Shown &shown, const Job &job) {
    if (shown.topProgress < job.progress) {
        shown.topProgress = job.progress;
        list->SetCell(key, kProgressColumn, QString::number(job.progress));
        Globals::Debug(QStringLiteral("progress for job %1 = %2").arg(job.jobnumber).arg(job.progress), 3);
    }
    if (!job.jobnumber.isEmpty()) {
        shown.number = job.jobnumber;
        shown.percent = job.progress > 99 ? -1 : job.progress;
        list->SetCell(key, kJobNumberColumn, NumberText(shown));
    }
    if (!job.clientname.isEmpty())
        list->SetCell(key, kClientColumn, job.clientname);
    list->SetCell(key, kDateColumn, DateText(job.lastupdate));
    if (job.bytes > 0)
        list->SetCell(key, kBytesColumn, QString::number(job.bytes));
    shown.fromHistory = false;
    shown.jobnumber = job.jobnumber;
    shown.progress = job.progress;
    shown.clientname = job.clientname;
    shown.lastupdate = job.lastupdate;
    shown.bytes = job.bytes;
}

void JobRows::AddHistoryRow(const Job &job) {
    const QString key = job.juuid.toCaseFolded();
    list->AddRow(job.juuid);
    Shown &shown = *rows.insert(key, Shown{});
    shown.fromHistory = true;
    shown.topProgress = job.progress;
    shown.number = job.jobnumber;
    list->SetCell(key, kProgressColumn, QString::number(job.progress).rightJustified(3, '0'));
    list->SetCell(key, kJobNumberColumn, NumberText(shown));
    list->SetCell(key, kClientColumn, job.clientname);
    list->SetCell(key, kDateColumn, job.lastupdate);
    list->SetCell(key, kBytesColumn, QString::number(job.bytes));
}

void JobRows::Remove(const QString &juuid) {
    if (rows.remove(juuid.toCaseFolded()))
        list->RemoveRow(juuid);
}

bool JobRows::SetNumberWidth(int width) {
    if (width == numberWidth)
        return false;
    numberWidth = width;
    for (auto row = rows.cbegin(); row != rows.cend(); ++row)
        if (!row->number.isEmpty())
            list->SetCell(row.key(), kJobNumberColumn, NumberText(*row));
    return true;
}

QString JobRows::NumberText(const Shown &shown) const {
    const QString number =
        shown.number.size() < numberWidth ? shown.number.rightJustified(numberWidth, '0') : shown.number;
    return shown.percent < 0 ? number : QStringLiteral("%1 (%2%)").arg(number).arg(shown.percent);
}
