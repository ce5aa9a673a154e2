#include "core/App.h"
#include "core/Server.h"
#include "core/StartupError.h"
#include "platform/qt/QuitOnSignal.h"
#include "reception/TCPServer.h"
#include "service/ServiceWiring.h"
#include "ui/UIWiring.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvanta Server"));
    QApplication::setApplicationVersion(QStringLiteral("3.1"));
    QuitOnSignal();

    // Each part of the server plugs the objects that start-up creates in here.
    StartupWiring wiring;
    ServiceWiring::Plug(wiring, &application);
    UIWiring::Plug(wiring, &application);
    wiring.makeListener = [&application] { Server::QuorvantaListener = new TCPServer(&application); };

    App app(wiring);
    QTimer::singleShot(0, &application, [&app] {
        try {
            app.Event_Open();
        } catch (const StartupError &error) {
            std::fprintf(stderr, "quorvanta-server: %s\n", error.what());
            QCoreApplication::exit(1);
        }
    });
    const int status = QApplication::exec();
    app.Event_Close();
    return status;
}
