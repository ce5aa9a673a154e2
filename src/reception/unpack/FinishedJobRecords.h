#pragma once

#include <QSet>
#include <QString>

class ServerState;

// The records that only an unfinished job needs (its Placing record and its client's record),
// removed once the job is finished. A record that cannot be removed is tried again on each pass
// until it goes, not left to the next start, and the journal says so once. On the event loop.
class FinishedJobRecords {
public:
    // serverState must outlive the records.
    explicit FinishedJobRecords(ServerState &serverState) : state(serverState) {}

    // Removes the records of the finished job juuid.
    void Remove(const QString &juuid);
    // Tries again to remove the records that Remove could not.
    void RemoveLeft();

private:
    // Empty when all of juuid's records are gone, else the first failure.
    QString RemoveRecordsOf(const QString &juuid) const;

    ServerState &state;
    // The finished jobs with a record left.
    QSet<QString> left;
};
