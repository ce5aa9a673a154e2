#include "core/App.h"
#include "core/ServerState.h"
#include "core/StartupError.h"
#include "core/Version.h"
#include "platform/qt/QuitOnSignal.h"
#include "platform/thread/QVThread.h"
#include "reception/ReceptionWiring.h"
#include "service/ServiceWiring.h"
#include "ui/MessageBoxAlert.h"
#include "ui/Pictures.h"
#include "ui/UIWiring.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {
constexpr int kThreadStopBoundMs = 30000;
}

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    // The name is also the window's X11 WM_CLASS, which StartupWMClass in quorvanta-server.desktop names.
    QApplication::setApplicationName(QStringLiteral("Quorvanta Server"));
    QApplication::setApplicationVersion(kServerVersion);
    // Ties the window to that desktop entry on Wayland.
    QApplication::setDesktopFileName(QStringLiteral("quorvanta-server"));
    QApplication::setWindowIcon(Pictures::ApplicationIcon());
    QuitOnSignal();

    // Each part of the server plugs the objects that start-up creates in here.
    App app;
    // The unzip thread shows it.
    MessageBoxAlert unzipAlert(app.State().log);
    // Owns the threads and the listener that start-up makes. Declared last, it deletes them first,
    // while the state and the alert they use still exist.
    QObject parts;
    ServiceWiring::Plug(app, &parts);
    UIWiring::Plug(app, &parts);
    ReceptionWiring::Plug(app, &parts, unzipAlert);

    QTimer::singleShot(0, &application, [&app] {
        try {
            app.Event_Open();
        } catch (const StartupError &error) {
            std::fprintf(stderr, "quorvanta-server: %s\n", error.what());
            QCoreApplication::exit(1);
        }
    });
    const int status = QApplication::exec();
    // Each thread ends at its next wait: a post to the service is aborted, the unzip thread stops
    // its step and leaves the job to the next start. None is left suspended when the application
    // goes, and no work of theirs holds up the thread pool that the application drains.
    if (!QVThread::KillAll(parts, kThreadStopBoundMs))
        std::fprintf(stderr, "quorvanta-server: a thread was still running after %d s\n",
                     kThreadStopBoundMs / 1000);
    app.Event_Close();
    return status;
}
