#include "ui/UIWiring.h"

#include "core/ServerState.h"
#include "ui/MainWindow.h"
#include "ui/UIThread.h"

#include <memory>

namespace UIWiring {

// The window lives as long as the wiring that shows it and hands it to the interface thread.
void Plug(StartupWiring &wiring, QObject *owner, ServerState &state) {
    auto window = std::make_shared<MainWindow>(state);
    window->show();
    wiring.makeUIThread = [owner, &state, window] { return new UIThread(state, *window, owner); };
    wiring.revealDebugPage = [window] { window->RevealDebugPage(); };
}

} // namespace UIWiring
