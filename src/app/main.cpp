#include "CommandLine.h"
#include "OpenFilesLimit.h"
#include "core/App.h"
#include "core/InstanceLock.h"
#include "core/ServerState.h"
#include "core/StartupError.h"
#include "core/Version.h"
#include "platform/qt/PlatformNoise.h"
#include "platform/qt/QuitOnSignal.h"
#include "platform/qt/WindowPlatform.h"
#include "platform/thread/QVThread.h"
#include "reception/ReceptionWiring.h"
#include "service/ServiceWiring.h"
#include "ui/MessageBoxAlert.h"
#include "ui/Pictures.h"
#include "ui/StartupErrorDialog.h"
#include "ui/UIWiring.h"

#include <QApplication>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

constexpr int kThreadStopBoundMs = 30000;

} // namespace

int main(int argc, char *argv[]) {
    RaiseOpenFilesLimit();
    // Without a display Qt would abort: run on the offscreen platform, as over ssh or as a service.
    const bool headless = WindowPlatform::DisplayMissing(QProcessEnvironment::systemEnvironment());
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The name is also the window's X11 WM_CLASS, which StartupWMClass in quorvanta-server.desktop names.
    QApplication::setApplicationName(QStringLiteral("Quorvanta Server"));
    QApplication::setApplicationVersion(kServerVersion);
    // Ties the window to that desktop entry on Wayland.
    QApplication::setDesktopFileName(QStringLiteral("quorvanta-server"));
    QApplication::setWindowIcon(Pictures::ApplicationIcon());
    if (const std::optional<int> status = HandleCommandLine(QCoreApplication::arguments()))
        return *status;
    if (headless)
        std::fprintf(stderr, "quorvanta-server: neither DISPLAY nor WAYLAND_DISPLAY is set: running on the "
                             "offscreen platform, without a window\n");
    const bool hasDisplay = WindowPlatform::ReachesScreen(QGuiApplication::platformName());
    if (!hasDisplay)
        PlatformNoise::Filter();

    std::optional<InstanceLock> lock;
    try {
        lock.emplace(InstanceLock::UserFolder());
    } catch (const StartupError &error) {
        StartupErrorDialog::Report(error, hasDisplay);
        return 1;
    }
    QuitOnSignal();

    // Each part of the server plugs the objects that start-up creates in here.
    App app;
    // The unzip thread shows it.
    MessageBoxAlert unzipAlert(hasDisplay);
    // Owns the threads and the listener that start-up makes. Declared last, it deletes them first,
    // while the state and the alert they use still exist.
    QObject parts;
    ServiceWiring::Plug(app, &parts);
    UIWiring::Plug(app, &parts);
    ReceptionWiring::Plug(app, &parts, unzipAlert);

    QTimer::singleShot(0, &application, [&app, hasDisplay] {
        try {
            app.Event_Open();
        } catch (const StartupError &error) {
            StartupErrorDialog::Report(error, hasDisplay);
            QCoreApplication::exit(1);
        }
    });
    const int status = QApplication::exec();
    std::fprintf(stderr, "quorvanta-server: stopping\n");
    // Each thread ends at its next wait: a post to the service is aborted, the unzip thread stops
    // its step and leaves the job to the next start. None is left suspended when the application
    // goes, and no work of theirs holds up the thread pool that the application drains.
    if (!QVThread::KillAll(parts, kThreadStopBoundMs))
        std::fprintf(stderr, "quorvanta-server: a thread was still running after %d s\n",
                     kThreadStopBoundMs / 1000);
    // Work off the event loop that outlasts the threads (on a stalled disk, say) ends before app and
    // lock release the locks: no second server may start on these folders while it runs.
    QThreadPool::globalInstance()->waitForDone();
    app.Event_Close();
    return status;
}
