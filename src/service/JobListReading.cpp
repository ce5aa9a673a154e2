/*
 * Turns a job list or history reply element into a JobListReading without touching shared state.
 * Read walks the root's direct children once. The job_count and job_count_interval elements fill
 * the optional counts only when they parse as numbers, and each job element becomes a new Job
 * through ReadJob, keyed by its juuid.
 */
#include "service/JobListReading.h"

#include "core/Text.h"
#include "service/ReplyReader.h"

namespace {

JobPtr ReadJob(const QStringList &values, bool history, int tzoffset) {
    auto job = std::make_shared<Job>();
    job->juuid = values.value(0);
    job->jobnumber = values.value(1);
    // A missing or non-numeric progress or byte count becomes 0. values.value gives an empty
    // string past the end of the list, so short entries are read too.
    job->progress = ReplyReader::Int32(values.value(2)).value_or(0);
    job->bytes = ReplyReader::Int64(values.value(3)).value_or(0);
    job->clientname = values.value(4);
    const QString lastupdate = values.value(5);
    // The history keeps the service's clock; the job list is moved to the local clock.
    job->lastupdate =
        history ? lastupdate : ReplyReader::ShiftedDate(lastupdate, tzoffset).value_or(QString());
    job->status = values.value(6);
    job->server_complete = !history && SameText(job->status, JobStatus::completed);
    return job;
}

} // namespace

JobListReading JobListReading::Read(const QDomElement &root, bool history, int tzoffset) {
    JobListReading reading;
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (ReplyReader::Is(child, QStringLiteral("job_count"))) {
            if (const auto number = ReplyReader::Int32(ReplyReader::Value(child)))
                reading.receivedJobs = number;
        } else if (ReplyReader::Is(child, QStringLiteral("job_count_interval"))) {
            if (const auto number = ReplyReader::Int32(ReplyReader::Value(child)))
                reading.historyPeriod = number;
        } else if (ReplyReader::Is(child, QStringLiteral("job"))) {
            const QStringList values = ReplyReader::SubValues(child);
            const QString juuid = values.value(0);
            if (!juuid.isEmpty() && !reading.jobs.Contains(juuid))
                reading.jobs.Insert(juuid, ReadJob(values, history, tzoffset));
        }
    }
    return reading;
}
