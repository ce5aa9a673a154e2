#include "CommandLine.h"
#include "OpenFilesLimit.h"
#include "QtOwnThreads.h"
#include "core/App.h"
#include "core/InstanceLock.h"
#include "core/ServerState.h"
#include "core/StartupError.h"
#include "core/Version.h"
#include "platform/qt/PlatformNoise.h"
#include "platform/qt/QuitOnSignal.h"
#include "platform/qt/WindowPlatform.h"
#include "platform/thread/KeptPoolThreads.h"
#include "platform/thread/QVThread.h"
#include "platform/thread/ThreadStartError.h"
#include "reception/ReceptionWiring.h"
#include "service/ServiceWiring.h"
#include "ui/MessageBoxAlert.h"
#include "ui/Pictures.h"
#include "ui/StartupErrorDialog.h"
#include "ui/UIWiring.h"

#include <QApplication>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

constexpr int kThreadStopBoundMs = 30000;
constexpr int kPoolStopBoundMs = 60000;

void NameApplication() {
    // The name is also the window's X11 WM_CLASS, which StartupWMClass in quorvanta-server.desktop names.
    QApplication::setApplicationName(QStringLiteral("Quorvanta Server"));
    QApplication::setApplicationVersion(kServerVersion);
    // Ties the window to that desktop entry on Wayland.
    QApplication::setDesktopFileName(QStringLiteral("quorvanta-server"));
    QApplication::setWindowIcon(Pictures::ApplicationIcon());
}

void SayLackingThreads(int error) {
    std::fprintf(stderr, "quorvanta-server: cannot start a thread: %s; waiting until one can start\n",
                 std::strerror(error));
}

// Qt cannot start its D-Bus thread again in this process, and every use of the bus would wait for
// it for good: the server starts over, as nothing has been done yet.
[[noreturn]] void StartOver(char *argv[]) {
    std::fprintf(stderr, "quorvanta-server: Qt's D-Bus thread could not start; starting over\n");
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "quorvanta-server: cannot start over: %s\n", std::strerror(errno));
    std::exit(1);
}

// Each thread ends at its next wait: a post to the service is aborted, the unzip thread stops its
// step and leaves the job to the next start. None is left suspended when the application goes,
// and no work of theirs holds up the pool drained next.
void StopThreads(const QObject &parts) {
    if (!QVThread::KillAll(parts, kThreadStopBoundMs))
        std::fprintf(stderr, "quorvanta-server: a thread was still running after %d s\n",
                     kThreadStopBoundMs / 1000);
}

// Work off the event loop that outlasts the threads (on a stalled disk, say) ends before the locks
// go: no second server may start on these folders while it runs. Work that does not end in time
// is left behind: the process ends at once with status, as waiting for the pool at the
// application's end would never end.
void DrainGlobalPool(const KeptPoolThreads &pool, int status) {
    if (pool.WaitForWork(kPoolStopBoundMs))
        return;
    std::fprintf(stderr, "quorvanta-server: work was still running after %d s: ending without it\n",
                 kPoolStopBoundMs / 1000);
    std::_Exit(status);
}

// Runs the server until it is asked to quit; returns the exit status.
int Serve(bool hasDisplay, const KeptPoolThreads &pool) {
    std::optional<InstanceLock> lock;
    try {
        CheckOpenFilesLimit();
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

    // Only a server that started says it stops.
    bool started = false;
    QTimer::singleShot(0, &parts, [&app, &started, hasDisplay] {
        try {
            app.Event_Open();
            started = true;
        } catch (const StartupError &error) {
            StartupErrorDialog::Report(error, hasDisplay);
            QCoreApplication::exit(1);
        }
    });
    const int status = QApplication::exec();
    if (started)
        std::fprintf(stderr, "quorvanta-server: stopping\n");
    StopThreads(parts);
    DrainGlobalPool(pool, status);
    app.Event_Close();
    return status;
}

} // namespace

int main(int argc, char *argv[]) {
    RaiseOpenFilesLimit();
    // Without a display Qt would abort: run on the offscreen platform, as over ssh or as a service.
    const bool headless = WindowPlatform::DisplayMissing(QProcessEnvironment::systemEnvironment());
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        CheckOpenFilesLimitBeforeQt(WindowPlatform::ReachesScreen(qEnvironmentVariable("QT_QPA_PLATFORM")));
    } catch (const StartupError &error) {
        StartupErrorDialog::Report(error, false);
        return 1;
    }
    ThreadStartWait threads(SayLackingThreads);
    if (!QtOwnThreads::StartDBusThread(threads))
        StartOver(argv);
    std::optional<QApplication> application;
    QtOwnThreads::MakeApplication(application, argc, argv, threads);
    NameApplication();
    if (const std::optional<int> status = HandleCommandLine(QCoreApplication::arguments()))
        return *status;
    if (headless)
        std::fprintf(stderr, "quorvanta-server: neither DISPLAY nor WAYLAND_DISPLAY is set: running on the "
                             "offscreen platform, without a window\n");
    const bool hasDisplay = WindowPlatform::ReachesScreen(QGuiApplication::platformName());
    if (!hasDisplay)
        PlatformNoise::Filter();
    // Qt's raster painting (Qt 6.4 hands the parts of a large fill to the global pool) and the
    // server's QtConcurrent steps wait on the global pool: its threads start before anything paints
    // and stay, so that none of that work needs a thread to start later.
    const KeptPoolThreads pool(*QThreadPool::globalInstance(), threads);
    const int status = Serve(hasDisplay, pool);
    // The application's own wait for the pool, as it ends, would never end.
    if (pool.NeverStarted() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
