/*
 * Runs the interface thread as one coroutine on the event loop: a set-up sequence, then an endless
 * refresh loop. Event_Run registers the message locations, asks for the translations and waits for
 * them, then builds the menu bar and the dock badge. It waits for the login while showing queued
 * messages, writes the captions, asks for jobs, clients and history, and waits for the first
 * history and client answers before marking the interface built. After that, each pass updates the
 * frontmost state, the button states, the queued messages and the lists, with 1500 ms between
 * passes. The job and client parts are made on first use and kept for the rest of the run.
 */
#include "ui/UIThread.h"

#include "core/Globals.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "service/CheckPortThread.h"
#include "service/PeriodicThreads.h"
#include "ui/BackdropCanvas.h"
#include "ui/BounceDockTimer.h"
#include "ui/BusyWheel.h"
#include "ui/ClientRows.h"
#include "ui/DockBadge.h"
#include "ui/DockTile.h"
#include "ui/GlobalsUi.h"
#include "ui/JobLists.h"
#include "ui/LauncherEntry.h"
#include "ui/MainWindow.h"
#include "ui/QVStaticText.h"

#include <QDBusConnection>
#include <QMenuBar>

namespace {

// WaitFor and WaitForLogin poll in steps of this length, so a change to the flag is noticed at the
// next step.
constexpr int waitStepMs = 250;
constexpr int passPeriodMs = 1500;
// pass counts from 0 to 11 and then wraps, so the debug log shows a cycle of twelve passes.
constexpr int lastPassNumber = 11;

} // namespace

UIThread::UIThread(ServerState &serverState, PartLink<CentralService> &centralService, MainWindow &mainWindow,
                   QObject *parent)
    : QVThread(serverState.effects.timeScale, parent), state(serverState), service(centralService),
      window(mainWindow) {}

UIThread::~UIThread() = default;

QCoro::Task<> UIThread::GiveWay() {
    // A zero sleep is how this coroutine yields one turn of the event loop to other work.
    co_await Sleep(0);
}

// The parts are made on first use, for the lists of the window there is then.
JobLists &UIThread::Jobs() {
    if (!jobLists)
        jobLists = std::make_unique<JobLists>(*this, state, service, window.JobList, window.HistoryList);
    return *jobLists;
}

ClientRows &UIThread::Clients() {
    if (!clientRows)
        clientRows =
            std::make_unique<ClientRows>(*this, state, service, window.ClientList, window.AddClientButton);
    return *clientRows;
}

// Sleeps in 250 ms steps until flag is true; a flag that is already true costs no sleep.
QCoro::Task<> UIThread::WaitFor(const bool &flag) {
    // flag is read through the reference at every step, so it must outlive the wait; other code
    // sets it.
    while (!flag)
        co_await Sleep(waitStepMs);
}

// The wait for the login shows the queued messages meanwhile. The top status bar is hidden until
// set-up, so a message shown in it (a refused login) also shows the bar.
QCoro::Task<> UIThread::WaitForLogin() {
    while (!state.isAuthorised) {
        co_await Sleep(waitStepMs);
        Globals::ProcessMessages(state);
        if (!window.StatusBarTopText->text().isEmpty())
            window.TopStatusBar->show();
    }
}

QCoro::Task<> UIThread::Event_Run() {
    // UIBuilt stays false through set-up, so any badge update made before set-up ends passes
    // false.
    UIBuilt = false;
    SetupUIObjects();
    service->GetTranslations();
    // The translations are requested before the wait, and the busy wheel stays visible until they
    // arrive.
    co_await WaitFor(state.translator.haveTranslations);
    window.ProgressWheel1->hide();
    // The menu captions are translated, so the menu is built only after the wait.
    BuildMenuBar();
    MakeBounceDockTimer();
    co_await WaitForLogin();
    SetupInterface();
    service->GetJobs();
    service->GetClients();
    // The second GetJobs carries state.jobHistoryPeriod; the wait below is on firstGetHistoryRan.
    service->GetJobs(state.jobHistoryPeriod);
    co_await WaitFor(state.firstGetHistoryRan);
    // Job limits are checked only after the first history answer.
    Jobs().CheckJobLimits();
    co_await WaitFor(state.firstGetClientsRan);
    // The badge is first set once the clients have arrived, still with UIBuilt false.
    UpdateDockOrTray();
    UIBuilt = true;
    // The port checker starts only after the interface is built.
    StartCheckPortThread();
    pass = 0;
    // The loop has no exit.
    for (;;) {
        co_await RefreshPass();
        co_await Sleep(passPeriodMs);
    }
}

QCoro::Task<> UIThread::RefreshPass() {
    state.log.Debug(QStringLiteral("UI pass: ") + QString::number(pass), 3);
    CheckFrontmost();
    Clients().SetButtonStates();
    Globals::ProcessMessages(state);
    co_await Jobs().UpdateJobList();
    co_await Clients().UpdateClientList();
    // The history list is built in passes only after the first history answer, and only until Jobs
    // reports historyBuilt.
    if (state.firstGetHistoryRan && !Jobs().historyBuilt)
        co_await Jobs().UpdateHistoryList();
    // pass is incremented, and any value above 11 resets it to 0.
    if (++pass > lastPassNumber)
        pass = 0;
}

void UIThread::CheckFrontmost() {
    const bool frontmost = Globals::Frontmost(state.effects);
    // The check acts only when the state changes, so there is one log line and one badge update
    // per change rather than one per pass.
    if (frontmost == lastAppState)
        return;
    state.log.Debug(QStringLiteral("app state flipped"), 1);
    lastAppState = frontmost;
    // Coming to the front refreshes the badge and stops the dock bounce; going to the back only
    // records the new state.
    if (frontmost) {
        UpdateDockOrTray();
        // bounceDockTimer already exists here, because MakeBounceDockTimer runs before the refresh
        // loop begins.
        bounceDockTimer->stop();
    }
}

void UIThread::BuildMenuBar() {
    // The bar is made without a parent and handed to AddMenuHandlers, which finds the items by the
    // object names set below.
    auto *bar = new QMenuBar;
    QMenu *help = bar->addMenu(state.translator.GetTranslation(QStringLiteral("Help")));
    help->setObjectName(QStringLiteral("HelpMenu"));
    QAction *faq = help->addAction(state.translator.GetTranslation(QStringLiteral("Online help")));
    faq->setObjectName(QStringLiteral("HelpMenuFAQ"));
    QAction *email =
        help->addAction(state.translator.GetTranslation(QStringLiteral("Send email to support")));
    email->setObjectName(QStringLiteral("HelpMenuEmail"));
    window.AddMenuHandlers(bar);
}

void UIThread::MakeBounceDockTimer() {
    // The timer is a child of this thread object; the tile and the badge are held through
    // unique_ptr.
    bounceDockTimer = new BounceDockTimer(BounceDockTimer::AlertFor(&window), this);
    dockTile =
        std::make_unique<WindowIconDockTile>(std::make_unique<LauncherEntry>(QDBusConnection::sessionBus()));
    dockBadge = std::make_unique<DockBadge>(*dockTile, *bounceDockTimer,
                                            [this] { return Globals::Frontmost(state.effects); });
}

void UIThread::UpdateDockOrTray() {
    // The badge gets the number of complete jobs in the job stack, together with whether set-up
    // has finished.
    dockBadge->Update(JobLists::GetCompleteJobsCount(state.jobStack, state.log), UIBuilt);
}

void UIThread::StartCheckPortThread() {
    // The checker is a child of this object and is not kept in a member after it is started.
    auto *thread = new CheckPortThread(state, service, this);
    // Its period depends on the log's debug-mode flag.
    thread->SleepPeriod = PeriodicThreads::Period(state.log.DEBUGMODE);
    thread->Run();
}
