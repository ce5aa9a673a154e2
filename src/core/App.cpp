#include "core/App.h"

#include "core/AtomicFile.h"
#include "core/Certificate.h"
#include "core/Globals.h"
#include "core/Server.h"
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

App::App(StartupWiring plugs) : wiring(std::move(plugs)) {}

void App::Event_Open() {
    if (opened)
        return;
    opened = true;

    Settings::Load();
    Globals::Setup();
    if (Globals::DEBUGMODE && wiring.revealDebugPage)
        wiring.revealDebugPage();
    else if (!Globals::DEBUGMODE)
        Settings::Require(Settings::serviceHost, QStringLiteral("service/host"));

    Server::jobStack.Clear();
    Server::clientStack.Clear();
    Server::historyStack.Clear();

    StartThread(wiring.makeAPIThread);
    Server::isAuthorised = false;
    StartThread(wiring.makeAuthServerThread);
    Translator::haveTranslations = false;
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
    Server::tempfolder = QDir(quorvanta).filePath(Globals::REALSUUID);
    MakeOwnerOnlyFolder(quorvanta);
    MakeOwnerOnlyFolder(Server::tempfolder);

    const QByteArray pem = Certificate::Load(Settings::pemFile, Settings::pemFileIsDefault);
    WriteFileAtomically(QDir(Server::tempfolder).filePath(QStringLiteral("qv.crt")),
                        Certificate::ForCertificateFile(pem), QFile::ReadOwner | QFile::WriteOwner);

    Server::unzipFolder = QDir(Server::tempfolder).filePath(QStringLiteral("ZIP"));
    if (!QDir().mkpath(Server::unzipFolder))
        throw StartupError(QStringLiteral("Cannot create the folder %1").arg(Server::unzipFolder));

    Globals::Debug(QStringLiteral("Temp: ") + QDir(Server::tempfolder).absolutePath(), 3);
}
