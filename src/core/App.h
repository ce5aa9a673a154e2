#pragma once

#include "core/CentralService.h"
#include "core/InstanceLock.h"
#include "core/PartLink.h"
#include "core/PortListener.h"
#include "core/ServerState.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVThread;

// The objects that start-up creates but that belong to other parts of the server. Each maker
// creates its object, attaches it to the application's link where the rest of the server finds it
// (the central-service thread, the listener) and returns the thread for start-up to run. An absent
// maker is skipped.
struct StartupWiring {
    std::function<QVThread *()> makeAPIThread;
    std::function<QVThread *()> makeAuthServerThread;
    std::function<QVThread *()> makeUIThread;
    std::function<QVThread *()> makeUnzipThread;
    // Creates the listener with port 0, not listening.
    std::function<void()> makeListener;
    // Shows the debug page's button in the main window; called in debug mode.
    std::function<void()> revealDebugPage;
    // Shows the operator's window; called once the rest of start-up has succeeded, so that a
    // failed start shows no window behind its error.
    std::function<void()> showWindow;
};

// The application's start-up. Event_Open runs once, on the event loop; the threads it makes run
// only once the whole sequence has succeeded.
class App {
public:
    explicit App(OutsideEffects effects = {});

    // The server's state, handed to every part.
    ServerState &State() { return state; }
    // The central-service thread, for the parts that queue its commands.
    PartLink<CentralService> &Service() { return service; }
    // The upload listener, for the login reply that names its port.
    PartLink<PortListener> &Listener() { return listener; }
    // Keeps the operator's window until the application goes.
    void TakeWindow(std::unique_ptr<QObject> mainWindow) { window = std::move(mainWindow); }

private:
    // Declared in this order so that the window, which uses the state and the links, goes first,
    // and the state outlives whatever the wiring keeps.
    ServerState state;
    PartLink<CentralService> service;
    PartLink<PortListener> listener;
    std::unique_ptr<QObject> window;
    // Keeps a second server, whatever its data folder, off the jobs folder in paths/app_dir.
    std::optional<InstanceLock> appFolderLock;

public:
    // Each part of the server plugs the objects that start-up creates in here before Event_Open.
    StartupWiring wiring;

    // The start-up sequence. Throws StartupError when it cannot complete; no thread has run then.
    void Event_Open();
    // Nothing is saved at shutdown.
    void Event_Close() {}

private:
    void LockAppFolder();
    void MakeThread(const std::function<QVThread *()> &make);
    void PrepareTempFolder();

    bool opened = false;
    // Made by the sequence, run at its end.
    std::vector<QVThread *> madeThreads;
};
