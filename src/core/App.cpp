#include "core/App.h"

#include "core/Certificate.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "core/StartupError.h"
#include "core/StartupFiles.h"
#include "core/Translator.h"
#include "platform/thread/QVThread.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <utility>

namespace {

constexpr auto ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Creates the folder when it is missing and keeps it owner-only; existing content stays.
void MakeOwnerOnlyFolder(const QString &path) {
    StartupFiles::MakeFolder(path);
    if (!QFile::setPermissions(path, ownerOnlyFolder))
        throw StartupError(QStringLiteral("Cannot make the folder %1 owner-only").arg(path));
}

} // namespace

App::App(OutsideEffects effects) : state(std::move(effects)) {}

void App::Event_Open() {
    if (opened)
        return;
    opened = true;

    state.settings.Load();
    LockAppFolder();
    Globals::Setup(state);
    if (state.log.DEBUGMODE && wiring.revealDebugPage)
        wiring.revealDebugPage();
    else if (!state.log.DEBUGMODE)
        Settings::Require(state.settings.serviceHost, QStringLiteral("service/host"));

    state.jobStack.Clear();
    state.clientStack.Clear();
    state.historyStack.Clear();

    MakeThread(wiring.makeAPIThread);
    state.isAuthorised = false;
    MakeThread(wiring.makeAuthServerThread);
    state.translator.haveTranslations = false;
    MakeThread(wiring.makeUIThread);
    // The threads are coroutines sharing one event loop, so the unzip thread's lower priority has
    // nothing to act on: it gives way at every await like the others.
    MakeThread(wiring.makeUnzipThread);

    PrepareTempFolder();

    if (wiring.makeListener)
        wiring.makeListener();
    if (wiring.showWindow)
        wiring.showWindow();

    // Only now: a start-up error is shown in a box that runs the event loop, and a thread started
    // before it would log in and take jobs meanwhile.
    for (QVThread *thread : std::exchange(madeThreads, {}))
        thread->Run();
}

// One app folder, one server: a server with another data folder would otherwise share the jobs
// folder. Where the app folder is the data folder, the caller's per-user lock covers it already.
void App::LockAppFolder() {
    if (!InstanceLock::IsUserFolder(state.settings.appDir))
        appFolderLock.emplace(state.settings.appDir);
}

void App::MakeThread(const std::function<QVThread *()> &make) {
    if (!make)
        return;
    if (QVThread *thread = make())
        madeThreads.push_back(thread);
}

void App::PrepareTempFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString quorvanta = QDir(data).filePath(QStringLiteral("Quorvanta"));
    state.tempfolder = QDir(quorvanta).filePath(state.REALSUUID);
    MakeOwnerOnlyFolder(quorvanta);
    MakeOwnerOnlyFolder(state.tempfolder);

    const QByteArray pem = Certificate::Load(state.settings.pemFile, state.settings.pemFileIsDefault);
    StartupFiles::WriteOwnerOnlyFile(QDir(state.tempfolder).filePath(QStringLiteral("qv.crt")),
                                     Certificate::ForCertificateFile(pem));

    state.unzipFolder = QDir(state.tempfolder).filePath(QStringLiteral("ZIP"));
    StartupFiles::MakeFolder(state.unzipFolder);

    state.log.Report(QStringLiteral("Temp: ") + QDir(state.tempfolder).absolutePath(), 3);
}
