#pragma once

#include "core/PartLink.h"
#include "core/PortListener.h"
#include "service/JobListReading.h"
#include "service/QVAPICoreThread.h"

#include <QDomElement>
#include <QTimer>

#include <memory>

// The server's central-service thread: hands each successful reply to the handler named after
// the command it answers, which turns it into shared state. Every handler reads QVAPIXML and
// keeps going over what it cannot read: such a value keeps its old value or is skipped.
class QVAPIServerThread : public QVAPICoreThread {
    Q_OBJECT

public:
    // A login reply moves listener to the port it names; listener must outlive the thread.
    QVAPIServerThread(ServerState &serverState, PartLink<PortListener> &listener, QObject *parent = nullptr);

    void API_add_client();
    void API_check_port();
    void API_get_clients();
    void API_get_jobs();
    void API_mod_client();
    void API_auth_server();
    void API_get_history();

    bool Event_GotXMLDoc(const QDomDocument &doc) override;

protected:
    // Reads a job list or history reply into new jobs off the event loop.
    QCoro::Task<> PrepareReply(const QDomDocument &doc) override;
    void CommandFinished(const QString &command) override;

signals:
    // A client was created or changed: the interface hides the sheet that asked for it.
    void addClientDone();
    void modClientDone();

private:
    // The job list and the history share one reading; history selects the differences.
    JobListReading TakeJobList(bool history);
    void ApplyJobs(JobListReading reading, bool history);
    void ApplyListenerPort(const QString &text);
    void AskForClientsAgain();

    PartLink<PortListener> &listener;
    // The reading of the reply being handled, made by PrepareReply.
    std::shared_ptr<JobListReading> preparedJobs;
    // Until the first client list has arrived, a get_clients that ended without one is asked again
    // when this runs out.
    QTimer clientsAgain;
};
