#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/Job.h"

#include <QDomElement>

#include <optional>

// What a job list or history reply holds, read into new jobs. Reading uses no shared state, so a
// reply of thousands of jobs can be read off the event loop and applied on it in one step.
struct JobListReading {
    // The reply's jobs by juuid; of several with one juuid the first one.
    CaseInsensitiveMap<JobPtr> jobs;
    std::optional<int> receivedJobs;
    std::optional<int> historyPeriod;

    // root: the reply's root element. The job list's dates are moved by tzoffset seconds to the
    // local clock; the history keeps the service's clock.
    static JobListReading Read(const QDomElement &root, bool history, int tzoffset);
};
