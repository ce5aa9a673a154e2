#pragma once

#include "core/CaseInsensitiveMap.h"

#include <QString>

#include <memory>

// The job status words.
namespace JobStatus {
inline const QString sending = QStringLiteral("sending");
inline const QString unzipping = QStringLiteral("unzipping");
inline const QString completed = QStringLiteral("completed");
inline const QString accepted = QStringLiteral("accepted");
inline const QString cancelled = QStringLiteral("cancelled");
} // namespace JobStatus

class Job;
using JobPtr = std::shared_ptr<Job>;

// One job. Jobs are shared between the job, history and unzip stacks, so they are always made with
// std::make_shared and handled through JobPtr.
class Job : public std::enable_shared_from_this<Job> {
public:
    QString juuid;
    QString jobnumber;
    int progress = 0;
    QString clientname;
    // The id of the client whose upload this is; empty for a job known only from the central
    // service's lists, which name the client but give no id.
    QString cuuid;
    // Local time as SQL date-time text ("yyyy-MM-dd HH:mm:ss"), or the service's time for jobs known
    // only from the history list.
    QString lastupdate;
    qint64 bytes = 0;
    QString status;
    bool server_complete = false;

    // Stores this job in the job stack under its juuid, replacing any earlier entry.
    void AddToStack(CaseInsensitiveMap<JobPtr> &jobStack);
    // Removes the entry for this job's juuid from the job stack; does nothing when it is absent.
    void RemoveFromStack(CaseInsensitiveMap<JobPtr> &jobStack) const;
    // Stores this job in the history stack under its juuid, replacing any earlier entry.
    void AddToHistoryStack(CaseInsensitiveMap<JobPtr> &historyStack);
};
