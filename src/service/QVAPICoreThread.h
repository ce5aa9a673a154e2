#pragma once

#include "platform/thread/QVThread.h"
#include "service/QueuedCommand.h"

#include <QDateTime>
#include <QDomDocument>
#include <QList>
#include <QPointer>
#include <QSslCertificate>

#include <chrono>

class ServicePost;
class ServerState;

// The central-service thread: the one place where the server talks to the central service.
// Command builders queue a command and return at once; the thread's body posts the oldest
// command, repeats it every 10000 ms until a reply finishes it, then removes it and rests 500 ms.
// A reply whose status is "error" becomes an interface message; every other reply goes to
// Event_GotXMLDoc, which says whether the command is finished.
class QVAPICoreThread : public QVThread {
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
    virtual void GetTranslations();
    virtual void GetJobs();
    virtual void GetClients();
    virtual void CheckPort();
    // juuids: the jobs accepted in one pass, separated by commas.
    virtual void AckJob(const QString &juuids);
    virtual void AddJob(const QString &juuid, const QString &bytes, const QString &progress,
                        const QString &status);
    // cuuids: the clients removed in one pass, separated by commas.
    virtual void DelClient(const QString &cuuids);
    // The history of the last days.
    virtual void GetJobs(int days);
    // Always asks the service to send the client its details (send = "1").
    virtual void AddClient(const QString &name, const QString &email, const QString &lang);
    // send 1 asks the service to send the details again (Resend); any other value does not.
    virtual void ModClient(const QString &cuuid, const QString &name, const QString &email,
                           const QString &lang, int send);
    virtual void AuthServer(const QString &lanip);

    // A reply whose status is not "error"; true when it finishes the posted command.
    virtual bool Event_GotXMLDoc(const QDomDocument &doc);

protected:
    QCoro::Task<> Event_Run() override;
    // One attempt to send the command; true when a reply finished it.
    QCoro::Task<bool> Post(QueuedCommand entry);
    // Reads what a well-formed reply holds before Event_GotXMLDoc applies it, where reading is
    // long enough to be done off the event loop. Nothing by default.
    virtual QCoro::Task<> PrepareReply(const QDomDocument &doc);

    // The server whose commands this thread posts and whose state the replies change.
    ServerState &state;

private:
    void QueueErrorMessage(const QDomElement &root);
    QList<QSslCertificate> ExtraAuthorities() const;

    QPointer<ServicePost> currentPost;
};
