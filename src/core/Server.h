#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/Client.h"
#include "core/Job.h"

#include <QList>
#include <QString>

class AuthServerThread;
class BounceDockTimer;
class CheckPortThread;
class TCPServer;
class UIThread;
class UnzipThread;

// The shared server state. It lives on the main thread and is used by the coroutine threads and the
// event loop without locks.
namespace Server {

// Stacks. jobStack and historyStack are keyed by juuid, clientStack by cuuid.
inline CaseInsensitiveMap<JobPtr> jobStack;
inline CaseInsensitiveMap<ClientPtr> clientStack;
inline CaseInsensitiveMap<JobPtr> historyStack;
// Finished uploads waiting to be unpacked, first in, first out.
inline QList<JobPtr> zipStack;

// Start-up hand-off flags: set true once by the reply handlers.
inline bool isAuthorised = false;
inline bool firstGetJobsRan = false;
inline bool firstGetClientsRan = false;
inline bool firstGetHistoryRan = false;

// Long-lived objects, owned by the application object.
inline AuthServerThread *theAuthServerThread = nullptr;
inline UIThread *QVUIThread = nullptr;
inline UnzipThread *QVUnzipThread = nullptr;
inline CheckPortThread *theCheckPortThread = nullptr;
inline BounceDockTimer *QVBounceDockTimer = nullptr;
inline TCPServer *QuorvantaListener = nullptr;

// Absolute paths: the data folder's "Quorvanta/<identity token>" and its "ZIP" sub-folder.
inline QString tempfolder;
inline QString unzipFolder;

// Values learnt from the central service or from uploads.
inline QString ipaddress;
inline int jobHistoryPeriod = 30;
inline int jobnumberLength = 0;
// Local clock minus the service's clock, in whole seconds.
inline int tzoffset = 0;
inline int receivedJobs = 0;

} // namespace Server
