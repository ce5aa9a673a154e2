#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/Client.h"
#include "core/DebugLog.h"
#include "core/Job.h"
#include "core/Message.h"
#include "core/MessageLocation.h"
#include "core/Settings.h"
#include "core/Translator.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// What the server reaches outside itself, handed in so that tests can replace it.
struct OutsideEffects {
    // The local clock.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // Scales every wait of the server's threads; tests use it to run long periods quickly.
    double timeScale = 1.0;
    // Opens a link in the desktop's default program.
    std::function<void(const QUrl &)> openLink;
    // True while this application is the active one.
    std::function<bool()> frontmost;
};

// The whole state of one server: what start-up reads, what the central service tells, the job and
// client stacks, the message queue and the debug log. The application owns one and hands it by
// reference to the threads, the connections, the reply handlers and the window. It lives on the
// main thread and is used there without locks; only the debug log takes lines from any thread.
class ServerState {
public:
    explicit ServerState(OutsideEffects outside = {});
    ServerState(const ServerState &) = delete;
    ServerState &operator=(const ServerState &) = delete;

    OutsideEffects effects;
    Settings settings;
    DebugLog log;
    Translator translator{log};

    // The central service's host and port in debug mode.
    QString DEBUGQVSERVER;
    QString DEBUGQVPORT = QStringLiteral("65000");
    // The two server identity tokens. The first names the temporary folder and is checked in every
    // upload header; the second is a secret and never appears in the log or on screen.
    QString REALSUUID;
    QString REALSUUID2;
    QString OS = QStringLiteral("Unknown");
    QString appversion;
    // 32 lower-case hexadecimal digits, new for every run.
    QString runToken;

    // The interface message queue, first in, first out, and the labels registered per destination.
    QList<Message> messageStack;
    CaseInsensitiveMap<MessageLocation> UIObjects;

    // Stacks. jobStack and historyStack are keyed by juuid, clientStack by cuuid.
    CaseInsensitiveMap<JobPtr> jobStack;
    CaseInsensitiveMap<ClientPtr> clientStack;
    CaseInsensitiveMap<JobPtr> historyStack;
    // Finished uploads waiting to be unpacked, first in, first out.
    QList<JobPtr> zipStack;

    // Start-up hand-off flags: set true once by the reply handlers.
    bool isAuthorised = false;
    bool firstGetJobsRan = false;
    bool firstGetClientsRan = false;
    bool firstGetHistoryRan = false;

    // Absolute paths: the data folder's "Quorvanta/<identity token>" and its "ZIP" sub-folder.
    QString tempfolder;
    QString unzipFolder;

    // Values learnt from the central service or from uploads.
    QString ipaddress;
    int jobHistoryPeriod = 30;
    int jobnumberLength = 0;
    // Local clock minus the service's clock, in whole seconds.
    int tzoffset = 0;
    int receivedJobs = 0;

    QDateTime Now() const { return effects.clock(); }
    // Now() as SQL date-time text.
    QString NowSql() const;
    // The text with both identity tokens masked, for logging request bodies.
    QString MaskSecrets(QString text) const;
};
