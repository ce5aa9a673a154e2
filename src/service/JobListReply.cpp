// The replies to get_jobs: the current jobs and, with the history field, the job history. Both
// only add jobs that their stack does not hold yet.
#include "core/Message.h"
#include "core/Server.h"
#include "core/Text.h"
#include "service/QVAPIServerThread.h"
#include "service/ReplyReader.h"

namespace {
JobPtr ReadJob(const QDomElement &child, bool history) {
    auto job = std::make_shared<Job>();
    job->juuid = ReplyReader::SubValue(child, 0);
    job->jobnumber = ReplyReader::SubValue(child, 1);
    job->progress = ReplyReader::Int32(ReplyReader::SubValue(child, 2)).value_or(0);
    job->bytes = ReplyReader::Int64(ReplyReader::SubValue(child, 3)).value_or(0);
    job->clientname = ReplyReader::SubValue(child, 4);
    const QString lastupdate = ReplyReader::SubValue(child, 5);
    // The history keeps the service's clock; the job list is moved to the local clock.
    job->lastupdate =
        history ? lastupdate : ReplyReader::ShiftedDate(lastupdate, Server::tzoffset).value_or(QString());
    job->status = ReplyReader::SubValue(child, 6);
    job->server_complete = !history && SameText(job->status, QStringLiteral("completed"));
    return job;
}

void ReadNumber(const QDomElement &child, int &target) {
    if (const auto number = ReplyReader::Int32(ReplyReader::Value(child)))
        target = *number;
}
} // namespace

void QVAPIServerThread::API_get_jobs() {
    ReadJobs(false);
}

void QVAPIServerThread::API_get_history() {
    ReadJobs(true);
}

void QVAPIServerThread::ReadJobs(bool history) {
    const CaseInsensitiveMap<JobPtr> &stack = history ? Server::historyStack : Server::jobStack;
    for (const QDomElement &child : ReplyReader::Children(QVAPIXML.documentElement())) {
        if (ReplyReader::Is(child, QStringLiteral("job_count"))) {
            ReadNumber(child, Server::receivedJobs);
        } else if (ReplyReader::Is(child, QStringLiteral("job_count_interval"))) {
            ReadNumber(child, Server::jobHistoryPeriod);
        } else if (ReplyReader::Is(child, QStringLiteral("job"))) {
            const QString juuid = ReplyReader::SubValue(child, 0);
            if (juuid.isEmpty() || stack.Contains(juuid))
                continue;
            const JobPtr job = ReadJob(child, history);
            if (history) {
                job->AddToHistoryStack();
            } else {
                Server::jobnumberLength = std::max(Server::jobnumberLength, int(job->jobnumber.size()));
                job->AddToStack();
            }
        }
    }
    if (history) {
        Message message;
        message.destination = QStringLiteral("history::bottom");
        message.AddToStack();
        Server::firstGetHistoryRan = true;
    } else {
        Server::firstGetJobsRan = true;
    }
}
