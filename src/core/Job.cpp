/*
 * Adds or removes a job by juuid in the job and history stacks. Both adds need shared ownership.
 */
#include "core/Job.h"

void Job::AddToStack(CaseInsensitiveMap<JobPtr> &jobStack) {
    jobStack.Insert(juuid, shared_from_this());
}

void Job::RemoveFromStack(CaseInsensitiveMap<JobPtr> &jobStack) const {
    jobStack.Remove(juuid);
}

void Job::AddToHistoryStack(CaseInsensitiveMap<JobPtr> &historyStack) {
    historyStack.Insert(juuid, shared_from_this());
}
