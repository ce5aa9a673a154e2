#include "ui/UIWiring.h"

#include "core/ServerState.h"
#include "ui/MainWindow.h"
#include "ui/UIThread.h"

namespace UIWiring {

void Plug(StartupWiring &wiring, QObject *owner, [[maybe_unused]] ServerState &state) {
    MainWindow::Instance()->show();
    wiring.makeUIThread = [owner] { return new UIThread(owner); };
    wiring.revealDebugPage = [] { MainWindow::Instance()->RevealDebugPage(); };
}

} // namespace UIWiring
