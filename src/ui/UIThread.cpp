#include "ui/UIThread.h"

#include "core/Globals.h"
#include "core/Server.h"
#include "core/Translator.h"
#include "service/CheckPortThread.h"
#include "service/PeriodicThreads.h"
#include "service/QVAPICoreThread.h"
#include "ui/BackdropCanvas.h"
#include "ui/BounceDockTimer.h"
#include "ui/BusyWheel.h"
#include "ui/DockBadge.h"
#include "ui/DockTile.h"
#include "ui/GlobalsUi.h"
#include "ui/JobRows.h"
#include "ui/LauncherEntry.h"
#include "ui/MainWindow.h"
#include "ui/QVStaticText.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMenuBar>

namespace {

constexpr int waitStepMs = 250;
// Long enough to do much between two turns of the event loop, short enough to keep it lively.
constexpr int sliceMs = 10;
constexpr int passPeriodMs = 1500;
constexpr int lastPassNumber = 11;

} // namespace

UIThread::UIThread(QObject *parent) : QVThread(parent) {}

UIThread::~UIThread() = default;

QCoro::Task<> UIThread::GiveWay() {
    co_await Sleep(0);
}

bool UIThread::SliceUsed(QElapsedTimer &slice) {
    if (!slice.hasExpired(sliceMs))
        return false;
    slice.restart();
    return true;
}

// Sleeps in 250 ms steps until flag is true; a flag that is already true costs no sleep.
QCoro::Task<> UIThread::WaitFor(const bool &flag) {
    while (!flag)
        co_await Sleep(waitStepMs);
}

// The wait for the login shows the queued messages meanwhile. The top status bar is hidden until
// set-up, so a message shown in it (a refused login) also shows the bar.
QCoro::Task<> UIThread::WaitForLogin() {
    MainWindow *window = MainWindow::Instance();
    while (!Server::isAuthorised) {
        co_await Sleep(waitStepMs);
        Globals::ProcessMessages();
        if (!window->StatusBarTopText->text().isEmpty())
            window->TopStatusBar->show();
    }
}

QCoro::Task<> UIThread::Event_Run() {
    MainWindow *window = MainWindow::Instance();
    UIBuilt = false;
    SetupUIObjects();
    Globals::theAPIThread->GetTranslations();
    co_await WaitFor(Translator::haveTranslations);
    window->ProgressWheel1->hide();
    BuildMenuBar();
    MakeBounceDockTimer();
    co_await WaitForLogin();
    SetupInterface();
    Globals::theAPIThread->GetJobs();
    Globals::theAPIThread->GetClients();
    Globals::theAPIThread->GetJobs(Server::jobHistoryPeriod);
    co_await WaitFor(Server::firstGetHistoryRan);
    CheckJobLimits();
    co_await WaitFor(Server::firstGetClientsRan);
    UpdateDockOrTray();
    UIBuilt = true;
    StartCheckPortThread();
    pass = 0;
    for (;;) {
        co_await RefreshPass();
        co_await Sleep(passPeriodMs);
    }
}

QCoro::Task<> UIThread::RefreshPass() {
    Globals::Debug(QStringLiteral("UI pass: ") + QString::number(pass), 3);
    CheckFrontmost();
    SetButtonStates();
    Globals::ProcessMessages();
    co_await UpdateJobList();
    co_await UpdateClientList();
    if (Server::firstGetHistoryRan && !historyBuilt)
        co_await UpdateHistoryList();
    if (++pass > lastPassNumber)
        pass = 0;
}

void UIThread::CheckFrontmost() {
    const bool frontmost = Globals::Frontmost();
    if (frontmost == lastAppState)
        return;
    Globals::Debug(QStringLiteral("app state flipped"), 1);
    lastAppState = frontmost;
    if (frontmost) {
        UpdateDockOrTray();
        Server::QVBounceDockTimer->stop();
    }
}

void UIThread::BuildMenuBar() {
    auto *bar = new QMenuBar;
    QMenu *help = bar->addMenu(Translator::GetTranslation(QStringLiteral("Help")));
    help->setObjectName(QStringLiteral("HelpMenu"));
    QAction *faq = help->addAction(Translator::GetTranslation(QStringLiteral("Online help")));
    faq->setObjectName(QStringLiteral("HelpMenuFAQ"));
    QAction *email = help->addAction(Translator::GetTranslation(QStringLiteral("Send email to support")));
    email->setObjectName(QStringLiteral("HelpMenuEmail"));
    MainWindow::Instance()->AddMenuHandlers(bar);
}

void UIThread::MakeBounceDockTimer() {
    MainWindow *window = MainWindow::Instance();
    Server::QVBounceDockTimer = new BounceDockTimer(BounceDockTimer::AlertFor(window), this);
    dockTile =
        std::make_unique<WindowIconDockTile>(std::make_unique<LauncherEntry>(QDBusConnection::sessionBus()));
    dockBadge = std::make_unique<DockBadge>(*dockTile, *Server::QVBounceDockTimer, &Globals::Frontmost);
}

void UIThread::UpdateDockOrTray() {
    dockBadge->Update(GetCompleteJobsCount(Server::jobStack), UIBuilt);
}

int UIThread::GetCompleteJobsCount(const CaseInsensitiveMap<JobPtr> &store) {
    int count = 0;
    const bool logging = Globals::Logs(4);
    for (const JobPtr &job : store.Values()) {
        if (logging)
            Globals::Debug(QStringLiteral("GetCompleteJobsCount: %1:%2").arg(job->progress).arg(job->status),
                           4);
        if (job->progress == 100 &&
            (SameText(job->status, JobStatus::completed) || SameText(job->status, JobStatus::accepted)))
            ++count;
        if (logging)
            Globals::Debug(QStringLiteral("GetCompleteJobsCount: itemCount = ") + QString::number(count), 4);
    }
    return count;
}

void UIThread::StartCheckPortThread() {
    auto *thread = new CheckPortThread(this);
    thread->SleepPeriod = PeriodicThreads::Period();
    Server::theCheckPortThread = thread;
    thread->Run();
}
