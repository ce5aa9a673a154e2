#include "core/App.h"

#include "core/AtomicFile.h"
#include "core/Certificate.h"
#include "core/Globals.h"
#include "core/LegacyState.h"
#include "core/Settings.h"
#include "core/StartupError.h"
#include "core/Translator.h"
#include "platform/thread/QVThread.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

constexpr auto ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Creates the folder when it is missing and keeps it owner-only; existing content stays.
void MakeOwnerOnlyFolder(const QString &path) {
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, ownerOnlyFolder))
        throw StartupError(QStringLiteral("Cannot create the folder %1").arg(path));
}

} // namespace

App::App() = default;

ServerState &App::State() {
    return LegacyState();
}

void App::Event_Open() {
    if (opened)
        return;
    opened = true;

    LegacyState().settings.Load();
    Globals::Setup(LegacyState());
    if (LegacyState().log.DEBUGMODE && wiring.revealDebugPage)
        wiring.revealDebugPage();
    else if (!LegacyState().log.DEBUGMODE)
        Settings::Require(LegacyState().settings.serviceHost, QStringLiteral("service/host"));

    LegacyState().jobStack.Clear();
    LegacyState().clientStack.Clear();
    LegacyState().historyStack.Clear();

    StartThread(wiring.makeAPIThread);
    LegacyState().isAuthorised = false;
    StartThread(wiring.makeAuthServerThread);
    LegacyState().translator.haveTranslations = false;
    StartThread(wiring.makeUIThread);
    // The threads are coroutines sharing one event loop, so the unzip thread's lower priority has
    // nothing to act on: it gives way at every await like the others.
    StartThread(wiring.makeUnzipThread);

    PrepareTempFolder();

    if (wiring.makeListener)
        wiring.makeListener();
}

void App::StartThread(const std::function<QVThread *()> &make) {
    if (!make)
        return;
    if (QVThread *thread = make())
        thread->Run();
}

void App::PrepareTempFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString quorvanta = QDir(data).filePath(QStringLiteral("Quorvanta"));
    LegacyState().tempfolder = QDir(quorvanta).filePath(LegacyState().REALSUUID);
    MakeOwnerOnlyFolder(quorvanta);
    MakeOwnerOnlyFolder(LegacyState().tempfolder);

    const QByteArray pem =
        Certificate::Load(LegacyState().settings.pemFile, LegacyState().settings.pemFileIsDefault);
    WriteFileAtomically(QDir(LegacyState().tempfolder).filePath(QStringLiteral("qv.crt")),
                        Certificate::ForCertificateFile(pem), QFile::ReadOwner | QFile::WriteOwner);

    LegacyState().unzipFolder = QDir(LegacyState().tempfolder).filePath(QStringLiteral("ZIP"));
    if (!QDir().mkpath(LegacyState().unzipFolder))
        throw StartupError(QStringLiteral("Cannot create the folder %1").arg(LegacyState().unzipFolder));

    LegacyState().log.Debug(QStringLiteral("Temp: ") + QDir(LegacyState().tempfolder).absolutePath(), 3);
}
