#pragma once

#include "core/CentralService.h"
#include "core/PartLink.h"
#include "platform/thread/QVThread.h"

#include <QString>

#include <memory>

class BounceDockTimer;
class ClientRows;
class DockBadge;
class DockTile;
class JobLists;
class MainWindow;
class QVStaticText;
class ServerState;

// The interface thread: registers the message locations, waits for the translations and the
// login, writes every caption, asks for the jobs, clients and history, and then refreshes the
// main window's lists every 1500 ms. It runs on the event loop, so it writes the widgets
// directly. The rows of the lists belong to their parts: JobLists for the job and history lists,
// ClientRows for the client list.
class UIThread : public QVThread {
    Q_OBJECT

public:
    // The window's commands go to service; it, serverState and mainWindow must outlive the
    // thread's run.
    UIThread(ServerState &serverState, PartLink<CentralService> &service, MainWindow &mainWindow,
             QObject *parent = nullptr);
    ~UIThread() override;

    // The window whose lists this thread keeps.
    MainWindow &Window() { return window; }

    // Interface set-up.
    void SetupUIObjects();
    void AddUIObject(const QString &key, QVStaticText *label, int size = 11);
    void SetupInterface();

    // Dock badge: the bounce timer and the badge are made once the translations have arrived.
    void MakeBounceDockTimer();
    void UpdateDockOrTray();

    // The parts that keep the main window's lists.
    JobLists &Jobs();
    ClientRows &Clients();

    // One turn of the event loop, for the walks over the lists.
    QCoro::Task<> GiveWay();

    bool UIBuilt = false;
    int pass = 0;
    bool lastAppState = true;

protected:
    QCoro::Task<> Event_Run() override;

private:
    QCoro::Task<> WaitFor(const bool &flag);
    QCoro::Task<> WaitForLogin();
    QCoro::Task<> RefreshPass();
    void CheckFrontmost();
    void BuildMenuBar();
    void StartCheckPortThread();

    ServerState &state;
    PartLink<CentralService> &service;
    MainWindow &window;
    BounceDockTimer *bounceDockTimer = nullptr;
    std::unique_ptr<DockTile> dockTile;
    std::unique_ptr<DockBadge> dockBadge;
    std::unique_ptr<JobLists> jobLists;
    std::unique_ptr<ClientRows> clientRows;
};
