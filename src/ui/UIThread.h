#pragma once

#include "core/CaseInsensitiveMap.h"
#include "core/Job.h"
#include "platform/thread/QVThread.h"

#include <QString>

#include <memory>

class DockBadge;
class DockTile;
class JobRows;
class ListBox;
class QElapsedTimer;
class QVStaticText;

// The interface thread: registers the message locations, waits for the translations and the
// login, writes every caption, asks for the jobs, clients and history, and then refreshes the
// main window's lists every 1500 ms. It runs on the event loop, so it writes the widgets
// directly.
class UIThread : public QVThread {
    Q_OBJECT

public:
    explicit UIThread(QObject *parent = nullptr);
    ~UIThread() override;

    // Interface set-up.
    void SetupUIObjects();
    void AddUIObject(const QString &key, QVStaticText *label, int size = 11);
    void SetupInterface();

    // Dock badge: the bounce timer and the badge are made once the translations have arrived.
    void MakeBounceDockTimer();
    void UpdateDockOrTray();
    static int GetCompleteJobsCount(const CaseInsensitiveMap<JobPtr> &store);

    // Job and history lists.
    QCoro::Task<> UpdateJobList();
    void UpdateJobProgress(ListBox *list, const JobPtr &job, bool history);
    QCoro::Task<> UpdateHistoryList();
    void CheckJobLimits();
    static int GetListboxRow(const ListBox *list, const QString &key);

    // Client list and buttons.
    void SetButtonStates();
    QCoro::Task<> UpdateClientList();

    bool UIBuilt = false;
    int pass = 0;
    bool historyBuilt = false;
    bool lastAppState = true;
    QString ackedjobs;

protected:
    QCoro::Task<> Event_Run() override;

private:
    QCoro::Task<> WaitFor(const bool &flag);
    QCoro::Task<> WaitForLogin();
    QCoro::Task<> GiveWay();
    // The walks over the lists give way to the event loop whenever they have run for a slice:
    // true, with the slice started again, when it is time.
    static bool SliceUsed(QElapsedTimer &slice);
    // The rows of the job list or of the history list.
    JobRows &RowsOf(const ListBox *list);
    QCoro::Task<> RefreshPass();
    void CheckFrontmost();
    void BuildMenuBar();
    void StartCheckPortThread();

    std::unique_ptr<DockTile> dockTile;
    std::unique_ptr<DockBadge> dockBadge;
    std::unique_ptr<JobRows> jobRows;
    std::unique_ptr<JobRows> historyRows;
};
