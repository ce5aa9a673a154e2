#pragma once

#include "core/ServerState.h"

#include <functional>

class QVThread;

// The objects that start-up creates but that belong to other parts of the server. Each maker
// creates its object, tells the state where the rest of the server finds it (the central-service
// thread, the listener's port hand-off) and returns the thread for start-up to run. An absent maker
// is skipped.
struct StartupWiring {
    std::function<QVThread *()> makeAPIThread;
    std::function<QVThread *()> makeAuthServerThread;
    std::function<QVThread *()> makeUIThread;
    std::function<QVThread *()> makeUnzipThread;
    // Creates the listener with port 0, not listening.
    std::function<void()> makeListener;
    // Shows the debug page's button in the main window; called in debug mode.
    std::function<void()> revealDebugPage;
};

// The application's start-up. Event_Open runs once, on the event loop; the threads it starts begin
// their work only after it has returned.
class App {
public:
    explicit App(OutsideEffects effects = {});

    // The server's state, handed to every part.
    ServerState &State() { return state; }

private:
    // Declared first, so that it outlives whatever the wiring keeps.
    ServerState state;

public:
    // Each part of the server plugs the objects that start-up creates in here before Event_Open.
    StartupWiring wiring;

    // The start-up sequence. Throws StartupError when it cannot complete.
    void Event_Open();
    // Nothing is saved at shutdown.
    void Event_Close() {}

private:
    void StartThread(const std::function<QVThread *()> &make);
    void PrepareTempFolder();

    bool opened = false;
};
