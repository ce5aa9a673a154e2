/*
 * Creates the main window, gives it to app and fills app's wiring hooks with closures that act on
 * that window.
 */
#include "ui/UIWiring.h"

#include "core/ServerState.h"
#include "ui/MainWindow.h"
#include "ui/UIThread.h"

#include <memory>

namespace UIWiring {

void Plug(App &app, QObject *owner) {
    auto made = std::make_unique<MainWindow>(app.State(), app.Service());
    // Taken before the move; moving the unique_ptr leaves the window where it is.
    MainWindow &window = *made;
    app.TakeWindow(std::move(made));
    app.wiring.showWindow = [&window] { window.show(); };
    app.wiring.makeUIThread = [owner, &app, &window] {
        return new UIThread(app.State(), app.Service(), window, owner);
    };
    app.wiring.revealDebugPage = [&window] { window.RevealDebugPage(); };
}

} // namespace UIWiring
