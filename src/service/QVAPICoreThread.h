#pragma once

#include "core/CentralService.h"
#include "platform/thread/QVThread.h"
#include "service/QueuedCommand.h"

#include <QDateTime>
#include <QDomDocument>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>

#include <chrono>

class ServicePost;
struct ServiceAddress;
class ServerState;

// The central-service thread: the one place where the server talks to the central service.
// Command builders queue a command and return at once; the thread's body posts the oldest
// command, repeats it every 10000 ms until a reply finishes it, then removes it and rests 500 ms.
// A reply whose status is "error" becomes an interface message; every other reply goes to
// Event_GotXMLDoc, which says whether the command is finished.
class QVAPICoreThread : public QVThread, public CentralService {
    Q_OBJECT

public:
    static constexpr int kRetryMs = 10000;
    static constexpr int kPassMs = 500;

    explicit QVAPICoreThread(ServerState &serverState, QObject *parent = nullptr);
    ~QVAPICoreThread() override;

    // The latest reply that arrived whole; the reply handlers read it.
    QDomDocument QVAPIXML;
    // When the last bytes of that reply arrived, on the local clock.
    QDateTime replyArrivedAt;
    // The queue, oldest command first.
    QList<QueuedCommand> commandStack;
    // One post fails after this long without progress.
    std::chrono::milliseconds postTimeout = std::chrono::seconds(20);

    void RunCommand(const QString &command);
    void RunCommand(const QString &command, FormFields data);

    virtual void API_get_translations();

    // Command builders: each queues one command with its own fields, in this order.
    virtual void AuthClient(const QString &juuid, const QString &bytes, const QString &progress);
    virtual void AuthClient();
    void GetTranslations() override;
    void GetJobs() override;
    void GetClients() override;
    void CheckPort() override;
    void AckJob(const QString &juuids) override;
    void AddJob(const QString &juuid, const QString &bytes, const QString &progress,
                const QString &status) override;
    void DelClient(const QString &cuuids) override;
    void GetJobs(int days) override;
    void AddClient(const QString &name, const QString &email, const QString &lang) override;
    void ModClient(const QString &cuuid, const QString &name, const QString &email, const QString &lang,
                   int send) override;
    void AuthServer(const QString &lanip) override;

    // A reply whose status is not "error"; true when it finishes the posted command.
    virtual bool Event_GotXMLDoc(const QDomDocument &doc);

protected:
    QCoro::Task<> Event_Run() override;
    // One attempt to send the command; true when a reply finished it.
    QCoro::Task<bool> Post(QueuedCommand entry);
    // Reads what a well-formed reply holds before Event_GotXMLDoc applies it, where reading is
    // long enough to be done off the event loop. Nothing by default.
    virtual QCoro::Task<> PrepareReply(const QDomDocument &doc);
    // Called once a post has finished command and it has left the queue. Nothing by default.
    virtual void CommandFinished(const QString &command);
    // Whether a command of that name waits in the queue.
    bool IsQueued(const QString &command) const;

    // The server whose commands this thread posts and whose state the replies change.
    ServerState &state;

private:
    void ReportFailedPost(const QString &command, const ServiceAddress &address, const QString &reason);
    void ReportErrorReply(const QString &command, const ServiceAddress &address, const QDomElement &root);
    // Whether the journal has not yet told of this failure; it has from now on.
    bool JournalsFirstTime(const QString &failure);
    void QueueErrorMessage(const QDomElement &root);
    QList<QSslCertificate> ExtraAuthorities() const;

    QPointer<ServicePost> currentPost;
    // The failures told of once only (error replies and error pages, by command and key or
    // status) that the journal has told of.
    QSet<QString> journalledFailures;
};
