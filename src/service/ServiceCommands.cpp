// The command builders of the central-service thread: each puts the command's own fields into a
// new form, in the order the service expects, and queues it.
#include "core/ServerState.h"
#include "service/QVAPICoreThread.h"

// The long form sends the job's uuid, bytes and progress before version and os; the short form
// below sends only version and os.
void QVAPICoreThread::AuthClient(const QString &juuid, const QString &bytes, const QString &progress) {
    RunCommand(QStringLiteral("auth_client"), {{"juuid", juuid},
                                               {"bytes", bytes},
                                               {"progress", progress},
                                               {"version", state.appversion},
                                               {"os", state.OS}});
}

void QVAPICoreThread::AuthClient() {
    RunCommand(QStringLiteral("auth_client"), {{"version", state.appversion}, {"os", state.OS}});
}

// get_translations, get_jobs and get_clients carry no fields of their own; the identity fields are
// added when the command is posted.
void QVAPICoreThread::GetTranslations() {
    RunCommand(QStringLiteral("get_translations"));
}

void QVAPICoreThread::GetJobs() {
    RunCommand(QStringLiteral("get_jobs"));
}

void QVAPICoreThread::GetClients() {
    RunCommand(QStringLiteral("get_clients"));
}

void QVAPICoreThread::CheckPort() {
    RunCommand(QStringLiteral("check_port"), {{"run_token", state.runToken}});
}

// juuids is sent unchanged as the single juuid field; del_client does the same with cuuids.
void QVAPICoreThread::AckJob(const QString &juuids) {
    RunCommand(QStringLiteral("ack_job"), {{"juuid", juuids}});
}

void QVAPICoreThread::AddJob(const QString &juuid, const QString &bytes, const QString &progress,
                             const QString &status) {
    RunCommand(QStringLiteral("add_job"),
               {{"juuid", juuid}, {"bytes", bytes}, {"progress", progress}, {"status", status}});
}

void QVAPICoreThread::DelClient(const QString &cuuids) {
    RunCommand(QStringLiteral("del_client"), {{"cuuid", cuuids}});
}

// The day count is sent as decimal text in the history field: 7 becomes "7".
void QVAPICoreThread::GetJobs(int days) {
    RunCommand(QStringLiteral("get_jobs"), {{"history", QString::number(days)}});
}

void QVAPICoreThread::AddClient(const QString &name, const QString &email, const QString &lang) {
    // A new client always asks for send=1, after name, email and lang.
    RunCommand(QStringLiteral("add_client"),
               {{"name", name}, {"email", email}, {"lang", lang}, {"send", "1"}});
}

void QVAPICoreThread::ModClient(const QString &cuuid, const QString &name, const QString &email,
                                const QString &lang, int send) {
    FormFields fields{{"cuuid", cuuid}, {"name", name}, {"email", email}, {"lang", lang}};
    // Only a send of exactly 1 adds send=1; 0, 2 or a negative value leave the field out entirely
    // rather than sending another number.
    if (send == 1)
        fields.Set(QStringLiteral("send"), QStringLiteral("1"));
    RunCommand(QStringLiteral("mod_client"), std::move(fields));
}

void QVAPICoreThread::AuthServer(const QString &lanip) {
    // lanip comes before version and os, unlike auth_client, where version and os come last.
    RunCommand(QStringLiteral("auth_server"),
               {{"lanip", lanip}, {"version", state.appversion}, {"os", state.OS}});
}
