/*
 * Checks how JobRowDelegate picks a bar colour and width from a job's status and progress, first
 * through the static BarFor and then by painting a real QTreeWidget. The PaintedList fixture
 * builds a list laid out like the main window's job list and gives its delegate the job store
 * through LookupIn. AddJob puts each job in that store and a matching row in the list under the
 * same juuid. Paint shows the list and grabs its viewport, and Cell gives the rectangle whose
 * pixels a test probes.
 */
#include "ui/JobRowDelegate.h"

#include "core/DebugLog.h"

#include <QDir>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Bar = JobRowDelegate::Bar;

// Width is the cell width scaled by progress, so 57 of 200 gives 114. Status is matched ignoring
// case. A completed or accepted job below 100 paints the failed colour across the whole cell, and
// an empty status paints as sending. Progress over 100 is not clamped: 150 in a 100-wide cell
// gives 150.
TEST(JobRowDelegate, BarColourAndWidthByStatus) {
    struct {
        const char *status;
        int progress;
        int cellWidth;
        Bar expected;
    } cases[] = {
        {"sending", 57, 200, {JobRowDelegate::kSending, 114}},
        {"sending", 0, 200, {JobRowDelegate::kSending, 0}},
        {"unzipping", 100, 120, {JobRowDelegate::kUnzipping, 120}},
        {"completed", 100, 120, {JobRowDelegate::kFinished, 120}},
        {"Accepted", 100, 120, {JobRowDelegate::kFinished, 120}},
        {"completed", 99, 120, {JobRowDelegate::kFailed, 120}},
        {"accepted", 0, 120, {JobRowDelegate::kFailed, 120}},
        {"cancelled", 30, 200, {JobRowDelegate::kFailed, 60}},
        {"", 33, 100, {JobRowDelegate::kSending, 33}},
        {"completed", 150, 100, {JobRowDelegate::kFinished, 150}},
    };
    for (const auto &c : cases) {
        const Bar bar = JobRowDelegate::BarFor(QString::fromLatin1(c.status), c.progress, c.cellWidth);
        EXPECT_EQ(bar.colour, c.expected.colour) << c.status << " " << c.progress;
        EXPECT_EQ(bar.width, c.expected.width) << c.status << " " << c.progress;
    }
}

// A job list like the main window's: juuid, progress, job number, client, date, bytes.
struct PaintedList : ::testing::Test {
    DebugLog log;
    CaseInsensitiveMap<JobPtr> store;
    QTreeWidget list;

    void SetUp() override {
        list.setObjectName(QStringLiteral("JobList"));
        list.setColumnCount(6);
        list.setHeaderLabels({"JUUID", "Progress", "Job", "Client", "Date", ""});
        // The delegate reads the store when it paints, not when a row is added, which the test of
        // a removed job relies on.
        list.setItemDelegate(new JobRowDelegate(JobRowDelegate::LookupIn(store), log, &list));
        list.setRootIsDecorated(false);
        // Away from the mouse pointer and without focus, so no cell is drawn hovered or current.
        list.setGeometry(200, 200, 554, 287);
        list.setFocusPolicy(Qt::NoFocus);
        // Columns 0 and 1 hold the juuid and progress and are hidden, so column 2, 200 pixels
        // wide, is the first shown cell and carries the bar.
        list.setColumnHidden(0, true);
        list.setColumnHidden(1, true);
        list.header()->resizeSection(2, 200);
        list.header()->resizeSection(3, 200);
    }

    void AddJob(const QString &juuid, const QString &number, int progress, const QString &status) {
        auto job = std::make_shared<Job>();
        job->juuid = juuid;
        job->jobnumber = number;
        job->progress = progress;
        job->status = status;
        store.Insert(juuid, job);
        // Column 0 carries the juuid the job is stored under.
        list.addTopLevelItem(
            new QTreeWidgetItem({juuid, QString::number(progress), number, "Client", "", ""}));
    }

    QImage Paint() {
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
        return list.viewport()->grab().toImage();
    }

    QRect Cell(int row, int column) const { return list.visualRect(list.model()->index(row, column)); }
};

TEST_F(PaintedList, EachStatusPaintsItsBarBehindTheJobNumber) {
    struct {
        const char *status;
        int progress;
        QColor colour;
        int barWidth;
    } rows[] = {
        {"sending", 50, JobRowDelegate::kSending, 100},
        {"unzipping", 100, JobRowDelegate::kUnzipping, 200},
        {"completed", 100, JobRowDelegate::kFinished, 200},
        {"accepted", 100, JobRowDelegate::kFinished, 200},
        {"completed", 40, JobRowDelegate::kFailed, 200},
        {"cancelled", 25, JobRowDelegate::kFailed, 50},
    };
    int row = 0;
    for (const auto &r : rows) {
        AddJob(QStringLiteral("j%1").arg(row), QStringLiteral("1000%1").arg(row), r.progress, r.status);
        ++row;
    }
    // At debug level 4 the delegate logs each painted row as list name and job number, progress
    // and status; row 0's job number is 10000.
    log.DEBUGMODE = true;
    log.DEBUGLEVEL = 4;
    const QImage painted = Paint();
    EXPECT_TRUE(log.Text().contains(QStringLiteral("4: JobList10000 ::: 50 ::: sending")))
        << qPrintable(log.Text());
    // Background colour, sampled 80 pixels right of the centre of a column 3 cell, past its short
    // text.
    const QColor base = painted.pixelColor(Cell(0, 3).center() + QPoint(80, 0));

    row = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.status);
        const QRect cell = Cell(row++, 2);
        // Probe at the bottom edge of the cell, clear of the job number's text.
        const int y = cell.bottom() - 1;
        // Both ends of the bar must show its colour and the point just past it the background.
        // Sending at 50 of 200 gives 100 pixels, so the probes fall at left+3, left+98 and
        // left+103.
        EXPECT_EQ(painted.pixelColor(cell.left() + 3, y), r.colour);
        EXPECT_EQ(painted.pixelColor(cell.left() + r.barWidth - 2, y), r.colour);
        if (r.barWidth < cell.width()) {
            EXPECT_EQ(painted.pixelColor(cell.left() + r.barWidth + 3, y), base);
        }
        // Other columns carry no bar.
        EXPECT_EQ(painted.pixelColor(Cell(row - 1, 3).left() + 3, y), base);
    }
    // Screenshot kept as a CI artefact.
    QDir().mkpath(QStringLiteral(QV_ARTIFACTS_DIR));
    const QString path = QStringLiteral(QV_ARTIFACTS_DIR "/job-rows.png");
    ASSERT_TRUE(list.grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
}

// A row whose juuid is no longer in the store is painted with no bar but keeps its text.
TEST_F(PaintedList, RowWhoseJobLeftTheStoreHasNoBarAndPaintingChangesNothing) {
    AddJob(QStringLiteral("gone"), QStringLiteral("42"), 50, QStringLiteral("sending"));
    store.Remove(QStringLiteral("gone"));
    const QImage painted = Paint();
    const QRect cell = Cell(0, 2);
    const QColor base = painted.pixelColor(Cell(0, 3).center() + QPoint(80, 0));
    EXPECT_EQ(painted.pixelColor(cell.left() + 3, cell.bottom() - 1), base);
    EXPECT_EQ(list.topLevelItem(0)->text(2), QStringLiteral("42"));
}

} // namespace
