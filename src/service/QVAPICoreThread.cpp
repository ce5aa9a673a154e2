#include "service/QVAPICoreThread.h"

#include "core/Clock.h"
#include "core/Message.h"
#include "core/ServerState.h"
#include "core/Text.h"
#include "service/ServiceAddress.h"
#include "service/ServicePost.h"
#include "service/ServiceReply.h"
#include "service/ServiceRequest.h"

#include <QCoroFuture>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

QVAPICoreThread::QVAPICoreThread(ServerState &serverState, QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState) {
    // A kill must not wait for a post that may take its whole inactivity time.
    connect(this, &QVThread::killRequested, this, [this] {
        if (currentPost)
            currentPost->Abort();
    });
}

QVAPICoreThread::~QVAPICoreThread() = default;

void QVAPICoreThread::RunCommand(const QString &command) {
    RunCommand(command, {});
}

void QVAPICoreThread::RunCommand(const QString &command, FormFields data) {
    commandStack.append({command, std::move(data)});
    state.log.Debug(command, 1);
}

QCoro::Task<> QVAPICoreThread::Event_Run() {
    for (;;) {
        state.log.Debug(QStringLiteral("In APIThread"), 2);
        if (!commandStack.isEmpty()) {
            // Only this thread removes commands, so the head stays the same while others append.
            const QueuedCommand entry = commandStack.first();
            state.log.Debug(entry.command, 2);
            while (!co_await Post(entry))
                co_await Sleep(kRetryMs);
            commandStack.removeFirst();
            CommandFinished(entry.command);
        }
        co_await Sleep(kPassMs);
    }
}

QCoro::Task<bool> QVAPICoreThread::Post(QueuedCommand entry) {
    const ServiceAddress address =
        ServiceAddress::ForCommand(entry.command, state.log.DEBUGMODE, state.DEBUGQVSERVER, state.DEBUGQVPORT,
                                   state.settings.serviceHost);
    state.log.Debug(address.Url(), 1);

    entry.data.Set(QStringLiteral("suuid"), state.REALSUUID);
    entry.data.Set(QStringLiteral("suuid2"), state.REALSUUID2);
    const ServiceRequest::FormBody form = ServiceRequest::BuildFormBody(entry.data);
    state.log.Debug(state.MaskSecrets(QString::fromUtf8(form.bytes)), 3);

    const std::optional<quint16> port = address.ConnectPort();
    if (!port) {
        state.log.Report(QStringLiteral("No TCP port in ") + address.Url(), 1);
        co_return false;
    }

    // The post is a child of the thread, so it goes with the thread; it is deleted once the
    // event loop has left its signal handlers.
    ServicePost *post = new ServicePost(state.effects.clock, this);
    currentPost = post;
    const ServicePost::Result result = co_await post->Send(
        address.host, *port, ServiceRequest::BuildRequest(address, form), ExtraAuthorities(), postTimeout);
    post->deleteLater();
    // A post that the thread's kill cut short, as the server quits, did not fail: the thread ends
    // here and the command stays queued.
    if (result.outcome == ServicePost::Outcome::Aborted)
        ThrowIfKilled();
    if (result.outcome != ServicePost::Outcome::Closed) {
        ReportFailedPost(entry.command, address, result.error);
        co_return false;
    }
    replyArrivedAt = result.lastByteAt.isValid() ? result.lastByteAt : state.Now();

    // A large reply takes a while to parse: that is done off the event loop.
    QFuture<ServiceReply::Parsed> parsing = QtConcurrent::run(ServiceReply::Parse, result.reply);
    ServiceReply::Parsed parsed = co_await parsing;
    // A reply that is not one of the service (an error page) or not well-formed XML (cut short,
    // empty) is never applied: the command is posted again. An error page comes back alike at every
    // attempt, so it is journalled once per command and status.
    if (!parsed.error.isEmpty()) {
        if (!parsed.foreign || JournalsFirstTime(entry.command + QLatin1Char(' ') + parsed.error))
            ReportFailedPost(entry.command, address, parsed.error);
        co_return false;
    }
    // Freeing a document of thousands of elements takes a while: the previous one is freed off the
    // event loop.
    QThreadPool::globalInstance()->start([previous = std::exchange(QVAPIXML, std::move(parsed.document))] {});
    const QDomElement root = QVAPIXML.documentElement();
    if (!SameText(root.attribute(QStringLiteral("status")), QStringLiteral("error"))) {
        co_await PrepareReply(QVAPIXML);
        co_return Event_GotXMLDoc(QVAPIXML);
    }

    state.log.Debug(QVAPIXML.toString(), 3);
    ReportErrorReply(entry.command, address, root);
    QueueErrorMessage(root);
    co_return true;
}

// A failed post is retried for ever: the line tells the operator where it went and why nothing
// arrives.
void QVAPICoreThread::ReportFailedPost(const QString &command, const ServiceAddress &address,
                                       const QString &reason) {
    state.log.Report(command + QStringLiteral(" failed: ") + address.Url() + QStringLiteral(": ") + reason,
                     1);
}

// An error reply finishes its command; the operator sees its key in the window. The journal says
// once per command and code where it came from, as for a failed post, however often it comes back.
void QVAPICoreThread::ReportErrorReply(const QString &command, const ServiceAddress &address,
                                       const QDomElement &root) {
    const QString key = QStringLiteral("error::") + root.attribute(QStringLiteral("name")) +
                        QStringLiteral("::") + root.attribute(QStringLiteral("code"));
    if (!JournalsFirstTime(command + QLatin1Char(' ') + key))
        return;
    state.log.Report(command + QStringLiteral(" answered with an error: ") + address.Url() +
                         QStringLiteral(": ") + key,
                     1);
}

bool QVAPICoreThread::JournalsFirstTime(const QString &failure) {
    if (journalledFailures.contains(failure))
        return false;
    journalledFailures.insert(failure);
    return true;
}

void QVAPICoreThread::QueueErrorMessage(const QDomElement &root) {
    const QString key = QStringLiteral("error::") + root.attribute(QStringLiteral("name")) +
                        QStringLiteral("::") + root.attribute(QStringLiteral("code"));
    Message message;
    message.message = key;
    message.destination = key;
    message.priority = 5;
    message.url = root.attribute(QStringLiteral("url"));
    if (message.url.isEmpty()) {
        const QString urlKey = key + QStringLiteral("::url");
        const QString translated = state.translator.GetTranslation(urlKey);
        if (!SameText(translated, urlKey))
            message.url = translated;
    }
    message.AddToStack(state.messageStack);
    state.log.Debug(key, 3);
}

QList<QSslCertificate> QVAPICoreThread::ExtraAuthorities() const {
    if (state.settings.caFile.isEmpty())
        return {};
    // Read here rather than by QSslCertificate::fromPath, which says nothing when the file does not
    // open (for want of a descriptor, say), so that the log gives the reason.
    QFile file(state.settings.caFile);
    if (!file.open(QIODevice::ReadOnly)) {
        state.log.Report(QStringLiteral("cannot read service/ca_file ") + state.settings.caFile +
                             QStringLiteral(": ") + file.errorString(),
                         1);
        return {};
    }
    QList<QSslCertificate> authorities = QSslCertificate::fromData(file.readAll());
    if (authorities.isEmpty())
        state.log.Report(QStringLiteral("No certificate in service/ca_file ") + state.settings.caFile, 1);
    return authorities;
}

bool QVAPICoreThread::IsQueued(const QString &command) const {
    return std::any_of(commandStack.begin(), commandStack.end(),
                       [&](const QueuedCommand &queued) { return SameText(queued.command, command); });
}

void QVAPICoreThread::CommandFinished(const QString &) {}

QCoro::Task<> QVAPICoreThread::PrepareReply(const QDomDocument &) {
    co_return;
}

bool QVAPICoreThread::Event_GotXMLDoc(const QDomDocument &) {
    return false;
}
