#pragma once

#include "core/Job.h"
#include "ui/KeyedRows.h"

#include <QHash>
#include <QString>

class ListBox;
class ServerState;

// The rows of the job list or the history list, one per juuid, found by juuid.
// A row is written only when what it shows or paints of its job has changed, so a pass over
// thousands of unchanged jobs costs little. Job numbers are shown padded with leading zeros to one width for
// every row; the jobs themselves keep their numbers as they are. New rows join the list at the next
// Flush.
class JobRows {
public:
    static constexpr int kProgressColumn = 1;
    static constexpr int kJobNumberColumn = 2;
    static constexpr int kClientColumn = 3;
    static constexpr int kDateColumn = 4;
    static constexpr int kBytesColumn = 5;

    // serverState gives the current time and the log; it must outlive this.
    JobRows(ListBox *box, ServerState &serverState);

    bool Has(const QString &juuid) const;
    // Index of the juuid's row in the list, or -1.
    int RowOf(const QString &juuid) const { return items.RowOf(juuid); }
    // Puts the rows made since the last Flush into the list.
    void Flush() { items.Flush(); }
    // The job refresh: makes the job's row when it has none and shows the job. The progress
    // column only rises; the job number carries its percentage while below 100; an empty job
    // number, client name or byte count leaves its cell alone; the date is the job's last update,
    // or the current time while it has none. Returns whether the row changed.
    bool Show(const Job &job);
    // The history build: a new row showing the job as the history store has it.
    void AddHistoryRow(const Job &job);
    void Remove(const QString &juuid);
    // Pads the job number of every row to width characters; returns whether that changed rows.
    bool SetNumberWidth(int width);

private:
    // What a row shows of its job, and the values of the job it was written from.
    struct Shown {
        int topProgress = 0;
        QString number; // the job number in the row, unpadded; empty while none was written
        int percent = -1;
        bool fromHistory = false;
        QString jobnumber;
        int progress = 0;
        QString status; // the row's bar colour depends on it
        QString clientname;
        QString lastupdate;
        qint64 bytes = 0;
    };

    static bool Unchanged(const Shown &shown, const Job &job);
    QString NumberText(const Shown &shown) const;
    void Write(QTreeWidgetItem *row, Shown &shown, const Job &job);

    ListBox *list;
    ServerState &state;
    KeyedRows items;
    QHash<QString, Shown> rows; // by case-folded juuid
    int numberWidth = 0;
};
