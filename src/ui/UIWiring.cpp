#include "ui/UIWiring.h"

#include "core/Server.h"
#include "ui/MainWindow.h"
#include "ui/UIThread.h"

namespace UIWiring {

void Plug(StartupWiring &wiring, QObject *owner) {
    MainWindow::Instance()->show();
    wiring.makeUIThread = [owner] {
        Server::QVUIThread = new UIThread(owner);
        return Server::QVUIThread;
    };
    wiring.revealDebugPage = [] { MainWindow::Instance()->RevealDebugPage(); };
}

} // namespace UIWiring
