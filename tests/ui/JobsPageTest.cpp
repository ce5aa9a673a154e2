/*
 * Fills the real main window's job list with one job per status, using ServerState's job stack and
 * the ListBox calls the window itself uses. It then checks, in a grab of the list's viewport, the
 * bar colour at the bottom-left of each job-number cell. A screenshot of the whole window is saved
 * as an artefact.
 */
#include "ui/JobRowDelegate.h"
#include "ui/ListBox.h"
#include "ui/MainWindow.h"

#include "core/ServerState.h"

#include <QDir>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The Jobs page of the real main window with jobs in every state, painted by the row delegate.
TEST(JobsPage, RowsInEveryStateShowTheirBars) {
    // The window is built over this state and a default-constructed PartLink, so the test runs
    // with no service linked.
    ServerState state;
    PartLink<CentralService> noService;
    auto window = std::make_unique<MainWindow>(state, noService);
    const struct {
        const char *juuid, *number;
        int progress;
        const char *status;
        QColor bar;
    } jobs[] = {
        {"j1", "10041", 35, "sending", JobRowDelegate::kSending},
        {"j2", "10042", 100, "unzipping", JobRowDelegate::kUnzipping},
        {"j3", "10043", 100, "completed", JobRowDelegate::kFinished},
        {"j4", "10044", 60, "completed", JobRowDelegate::kFailed},
        {"j5", "10045", 100, "accepted", JobRowDelegate::kFinished},
        {"j6", "10046", 20, "cancelled", JobRowDelegate::kFailed},
    };
    for (const auto &j : jobs) {
        auto job = std::make_shared<Job>();
        job->juuid = j.juuid;
        job->jobnumber = j.number;
        job->progress = j.progress;
        job->status = j.status;
        state.jobStack.Insert(job->juuid, job);
        ListBox *list = window->JobList;
        list->AddRow(job->juuid);
        const int row = list->LastIndex();
        // A job below 100 shows its percentage after the number, so 35 gives "10041 (35%)". The
        // bar still follows status and progress, not this text.
        const QString suffix = j.progress < 100 ? QStringLiteral(" (%1%)").arg(j.progress) : QString();
        list->SetCell(row, 2, job->jobnumber + suffix);
        list->SetCell(row, 3, QStringLiteral("Client of ") + job->jobnumber);
        list->SetCell(row, 4, QStringLiteral("2024-05-0%1 10:00:00").arg(row + 1));
        list->SetCell(row, 5, QString::number(1000 * (row + 1)));
    }
    // The job list is only painted once the Jobs page is the current page.
    window->PagePanel1->setCurrentIndex(MainWindow::JobsPage);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // No current row, whose focus tint would lie over its bar.
    window->JobList->setCurrentIndex(QModelIndex());

    const QImage painted = window->JobList->viewport()->grab().toImage();
    for (int row = 0; row < int(std::size(jobs)); ++row) {
        const QRect cell = window->JobList->visualRect(window->JobList->model()->index(row, 2));
        // Probe 3 pixels in from the left at the cell's bottom edge, below the text. Completed at
        // 60 must show the failed colour.
        EXPECT_EQ(painted.pixelColor(cell.left() + 3, cell.bottom() - 1), jobs[row].bar) << jobs[row].status;
    }

    QDir().mkpath(QStringLiteral(QV_ARTIFACTS_DIR));
    const QString path = QStringLiteral(QV_ARTIFACTS_DIR "/jobs-page.png");
    ASSERT_TRUE(window->grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
}

} // namespace
