#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/CentralService.h"
#include "core/Job.h"
#include "core/PartLink.h"
#include "ui/JobRows.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

class DebugLog;
class ListBox;
class ServerState;
class UIThread;

// The job list and the history list: mirrored from the job stores on every pass, with the reports
// of completed jobs, the operator's acceptances and the two job status lines. Owns the rows of both
// lists.
class JobLists {
public:
    // owner gives the walks their turns of the event loop, redraws the dock badge and numbers the
    // passes; acceptances and completed jobs go to service. They and serverState must outlive this.
    JobLists(UIThread &owner, ServerState &serverState, PartLink<CentralService> &service, ListBox *jobBox,
             ListBox *historyBox);

    QCoro::Task<> UpdateJobList();
    void UpdateJobProgress(ListBox *list, const JobPtr &job, bool history);
    QCoro::Task<> UpdateHistoryList();
    void CheckJobLimits();
    // Index of the row of key in list (the job or the history list), or -1.
    int GetListboxRow(const ListBox *list, const QString &key) const;
    static int GetCompleteJobsCount(const CaseInsensitiveMap<JobPtr> &store, DebugLog &log);
    // The operator accepts these jobs: the next pass removes them and tells the service.
    static void Accept(ServerState &serverState, const QStringList &juuids);

    bool historyBuilt = false;
    QString ackedjobs;

private:
    JobRows &RowsOf(const ListBox *list);

    UIThread &thread;
    ServerState &state;
    PartLink<CentralService> &service;
    ListBox *jobList;
    ListBox *historyList;
    JobRows jobRows;
    JobRows historyRows;
};
