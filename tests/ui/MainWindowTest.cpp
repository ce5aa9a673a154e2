/*
 * Drives a real MainWindow over its own ServerState. It checks layout, start-up texts, page
 * switching, the debug log page, selection-driven buttons, accept and delete, the client sheets,
 * help links and the separation of two windows in one process. MainWindowTest builds and shows a
 * window before each test. Its helpers add rows to a ListBox, click or double-click them through
 * the viewport as the mouse would, and put jobs into the job or history store.
 */
#include "ui/MainWindow.h"
#include "core/DebugLog.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "support/WaitUntil.h"
#include "ui/AddClientWindow.h"
#include "ui/BusyWheel.h"
#include "ui/ListBox.h"
#include "ui/ModClientWindow.h"
#include "ui/QVStaticText.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // Shown and exposed before each test, so visualItemRect and mouse clicks act on laid-out
    // lists.
    void SetUp() override {
        window = std::make_unique<MainWindow>(state, noService);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Where a control lies in window coordinates, and whether it would be seen on its page.
    QString Describe(const QString &name) const {
        // A missing control yields "name missing", which fails the comparison instead of crashing.
        auto *control = window->findChild<QWidget *>(name);
        if (!control)
            return name + " missing";
        // Positions are taken relative to the central widget, so the menu bar and frame do not
        // shift them. isHidden reports only an explicit hide, so a control on a page that is not
        // current still reads shown.
        const QPoint origin = control->mapTo(window->centralWidget(), QPoint(0, 0));
        return QString("%1 %2,%3 %4x%5 %6")
            .arg(name)
            .arg(origin.x())
            .arg(origin.y())
            .arg(control->width())
            .arg(control->height())
            .arg(control->isHidden() ? "hidden" : "shown");
    }

    static void AddRows(ListBox *list, const QStringList &keys) {
        for (const QString &key : keys)
            list->AddRow(key);
    }

    // Clicks the centre of the row's rectangle in the viewport. Qt::ControlModifier adds the row
    // to the selection instead of replacing it.
    static void ClickRow(ListBox *list, int row, Qt::KeyboardModifiers modifiers = {}) {
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    // A double click as the mouse makes it: a click, then the double click at the same place.
    static void DoubleClick(ListBox *list, QPoint at) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // The same Job object goes into each store chosen, so a status change made through one store
    // is seen through the other. Every job starts completed.
    JobPtr StoreJob(const QString &juuid, bool inJobStack, bool inHistory) {
        auto job = std::make_shared<Job>();
        job->juuid = juuid;
        job->status = JobStatus::completed;
        if (inJobStack)
            state.jobStack.Insert(juuid, job);
        if (inHistory)
            state.historyStack.Insert(juuid, job);
        return job;
    }

    // Declared before window so they outlive it: members are destroyed in reverse order.
    ServerState state;
    PartLink<CentralService> noService;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, ControlsLieWhereTheDesignPutsThem) {
    const QStringList expected = {
        "TopStatusBar 0,0 554x30 hidden",
        "StatusBarTopText 10,4 540x22 shown",
        "HistoryStatusBar 0,348 554x30 shown",
        "HistoryStatusText 7,349 540x26 shown",
        "DebugText 0,30 554x287 shown",
        "JobList 0,30 554x287 shown",
        "ClientList 0,30 554x287 shown",
        "AddClientButton 194,322 80x20 shown",
        "AckJobButton 237,322 80x20 shown",
        "DelClientButton 286,322 80x20 shown",
        "ClientStatusBar 0,348 554x30 shown",
        "StatusBarBottomText 7,349 540x26 shown",
        "HistoryList 0,30 554x287 shown",
        "JobStatusBar 0,348 554x30 shown",
        "JobStatusText 7,349 540x26 shown",
        "ProgressWheel1 270,181 16x16 shown",
        "AuthServerErrorText 20,61 514x108 hidden",
        "CopyrightText 216,391 124x15 shown",
        "DebugTabButton 501,5 49x20 hidden",
    };
    // Each expected line's first word names the control. Joining both lists into one string makes
    // a failure print every line together.
    QStringList actual;
    for (const QString &line : expected)
        actual << Describe(line.section(' ', 0, 0));
    EXPECT_EQ(actual.join('\n').toStdString(), expected.join('\n').toStdString());
}

// At start-up the start page shows the spinning wheel and the toolbar is empty. The three action
// buttons are disabled with their design texts, every count reads 0/0, and jobs sort on column 2
// and clients on column 1.
TEST_F(MainWindowTest, StartsOnTheStartPageWithTheDesignTexts) {
    EXPECT_EQ(window->windowTitle(), "Quorvanta Server 3.1");
    EXPECT_EQ(window->PagePanel1->count(), 5);
    EXPECT_EQ(window->PagePanel1->currentIndex(), MainWindow::StartPage);
    EXPECT_TRUE(window->ProgressWheel1->isVisible());
    EXPECT_TRUE(window->ProgressWheel1->IsSpinning());
    EXPECT_TRUE(window->QVToolbar->actions().isEmpty());
    for (QPushButton *button : {window->AddClientButton, window->AckJobButton, window->DelClientButton})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_EQ(window->AddClientButton->text(), "Nuevo");
    EXPECT_EQ(window->AckJobButton->text(), "Aceptar");
    EXPECT_EQ(window->DelClientButton->text(), "Borrar");
    for (QVStaticText *label :
         {window->JobStatusText, window->StatusBarBottomText, window->HistoryStatusText})
        EXPECT_EQ(label->text(), "0/0");
    EXPECT_EQ(window->JobList->headerItem()->text(0), "JUUID");
    EXPECT_EQ(window->JobList->headerItem()->text(1), "Progress");
    EXPECT_EQ(window->ClientList->headerItem()->text(0), "CUUID");
    EXPECT_EQ(window->JobList->SortedColumn(), 2);
    EXPECT_EQ(window->ClientList->SortedColumn(), 1);
}

TEST_F(MainWindowTest, WindowCannotBeResizedOrZoomed) {
    // 554 by 378 is the central widget's design size, and a resize request must be undone once
    // events are processed.
    EXPECT_EQ(window->centralWidget()->size(), QSize(554, 378));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    const QSize before = window->size();
    window->resize(before + QSize(100, 100));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), before);
}

TEST_F(MainWindowTest, BackgroundIsTheWindowColourAndStatusBarsAreOrange) {
    window->PagePanel1->setCurrentIndex(MainWindow::JobsPage);
    const QImage shot = window->centralWidget()->grab().toImage();
    // (5, 330) lies below the list, which ends at y 317, and left of the buttons, so it shows the
    // window background. The mask drops the alpha byte.
    EXPECT_EQ(shot.pixelColor(5, 330).rgb() & 0xFFFFFF, 0xFFEFBCu);
    // (2, 360) lies inside the jobs status bar, y 348 to 377. It is checked only as orange: strong
    // red, more red than green, little blue.
    const QColor bar = shot.pixelColor(2, 360);
    EXPECT_GT(bar.red(), 200);
    EXPECT_GT(bar.red(), bar.green());
    EXPECT_LT(bar.blue(), 80);
}

TEST_F(MainWindowTest, ToolbarItemsSelectTheirPages) {
    const struct {
        const char *name;
        int page;
    } cases[] = {{"JobsToolButton", 1},
                 {"ClientsToolButton", 2},
                 {"HistoryToolButton", 3},
                 {"JobsToolButton", 1},
                 {"SomethingElse", 1}};
    // Each action is added after construction, with its name as both text and object name. An
    // unknown name leaves the page as it was, 1 from the JobsToolButton before it.
    for (const auto &c : cases) {
        QAction *item = window->QVToolbar->addAction(c.name);
        item->setObjectName(c.name);
        item->trigger();
        EXPECT_EQ(window->PagePanel1->currentIndex(), c.page) << c.name;
    }
}

TEST_F(MainWindowTest, DebugButtonOpensTheLogPageAndStaysPressed) {
    window->RevealDebugPage();
    ASSERT_TRUE(window->DebugTabButton->isVisible());
    // A second click must neither uncheck the button nor leave the debug page.
    for (int click = 0; click < 2; ++click) {
        QTest::mouseClick(window->DebugTabButton, Qt::LeftButton);
        EXPECT_EQ(window->PagePanel1->currentIndex(), MainWindow::DebugPage);
        EXPECT_TRUE(window->DebugTabButton->isChecked());
    }
}

TEST_F(MainWindowTest, DebugPageShowsTheLogLineByLine) {
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 3;
    state.log.Debug("first", 1);
    state.log.Debug("second", 3);
    state.log.Debug("too detailed", 4);
    // The level 4 message is above DEBUGLEVEL 3 and is dropped. CRLF line ends become newlines,
    // and only a message's first line takes its level prefix.
    state.log.Debug("--b\r\nContent-Type: text/plain\r\n\r\nvalue\r\n--b--", 3);
    // Polled, since the log may reach DebugText only after Debug returns.
    EXPECT_TRUE(qvtest::WaitUntil([&] {
        return window->DebugText->toPlainText() ==
               "1: first\n3: second\n3: --b\nContent-Type: text/plain\n\nvalue\n--b--\n";
    })) << window->DebugText->toPlainText().toStdString();
}

TEST_F(MainWindowTest, DebugPageKeepsOnlyTheNewestLines) {
    state.log.DEBUGMODE = true;
    state.log.DEBUGLEVEL = 4;
    // Twice kMaxLines lines are logged. Only the last kMaxLines stay, with the newest at the end.
    const int total = int(2 * DebugLog::kMaxLines);
    for (int n = 0; n < total; ++n)
        state.log.Debug(QStringLiteral("line %1").arg(n), 4);
    const QString last = QStringLiteral("4: line %1").arg(total - 1);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return window->DebugText->toPlainText().contains(last); }));
    const QStringList shown = window->DebugText->toPlainText().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(shown.size(), DebugLog::kMaxLines);
    EXPECT_EQ(shown.last(), last);
}

// Accept follows the job list's selection and Delete follows the client list's; a selection on the
// history page enables neither.
TEST_F(MainWindowTest, SelectionEnablesAcceptAndDelete) {
    AddRows(window->JobList, {"j1", "j2"});
    AddRows(window->ClientList, {"c1"});
    AddRows(window->HistoryList, {"h1"});

    window->PagePanel1->setCurrentIndex(MainWindow::JobsPage);
    ClickRow(window->JobList, 1);
    EXPECT_TRUE(window->AckJobButton->isEnabled());
    window->JobList->clearSelection();
    EXPECT_FALSE(window->AckJobButton->isEnabled());

    window->PagePanel1->setCurrentIndex(MainWindow::ClientsPage);
    ClickRow(window->ClientList, 0);
    EXPECT_TRUE(window->DelClientButton->isEnabled());
    window->ClientList->clearSelection();
    EXPECT_FALSE(window->DelClientButton->isEnabled());

    window->PagePanel1->setCurrentIndex(MainWindow::HistoryPage);
    ClickRow(window->HistoryList, 0);
    EXPECT_FALSE(window->AckJobButton->isEnabled());
    EXPECT_FALSE(window->DelClientButton->isEnabled());
}

// The columns a list does not show stay out of view: the Right key, Left, and a click on the
// list's right edge never scroll the rows sideways, and the current cell stays on a shown column.
TEST_F(MainWindowTest, NoKeyOrClickScrollsAListsHiddenColumnsIntoView) {
    struct Case {
        const char *name;
        ListBox *list;
        int page;
        const char *shownColumns;
    };
    const Case cases[] = {
        {"jobs", window->JobList, MainWindow::JobsPage, "2,3,4"},
        {"history", window->HistoryList, MainWindow::HistoryPage, "2,3,4"},
        {"clients", window->ClientList, MainWindow::ClientsPage, "1,2,3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->PagePanel1->setCurrentIndex(c.page);
        for (int row = 0; row < 3; ++row) {
            // Every cell gets text too long for its column, so the rows are wider than the
            // viewport and could scroll sideways.
            c.list->AddRow(QString("key%1").arg(row));
            for (int column = 1; column < c.list->columnCount(); ++column)
                c.list->SetCell(row, column,
                                QString("row %1, a cell too long for column %2").arg(row).arg(column));
        }
        QStringList shown;
        for (int column = 0; column < c.list->columnCount(); ++column)
            if (!c.list->isColumnHidden(column))
                shown << QString::number(column);
        EXPECT_EQ(shown.join(QChar(',')).toStdString(), c.shownColumns);

        // Row 1 becomes current before the steps, and each step must leave it current.
        ClickRow(c.list, 1);
        const QRect row = c.list->visualItemRect(c.list->topLevelItem(1));
        const QList<std::pair<const char *, std::function<void()>>> steps = {
            {"Right", [&] { QTest::keyClick(c.list, Qt::Key_Right); }},
            {"Right again", [&] { QTest::keyClick(c.list, Qt::Key_Right); }},
            {"Left", [&] { QTest::keyClick(c.list, Qt::Key_Left); }},
            {"a click on the right edge",
             [&] {
                 QTest::mouseClick(c.list->viewport(), Qt::LeftButton, {},
                                   QPoint(c.list->viewport()->width() - 1, row.center().y()));
             }},
            {"Right after it", [&] { QTest::keyClick(c.list, Qt::Key_Right); }},
        };
        for (const auto &[step, act] : steps) {
            act();
            // After each step there is no horizontal scroll and no header offset, and the current
            // cell is still in row 1 on a shown column.
            EXPECT_EQ(c.list->horizontalScrollBar()->value(), 0) << step;
            EXPECT_EQ(c.list->header()->offset(), 0) << step;
            EXPECT_FALSE(c.list->isColumnHidden(c.list->currentIndex().column()))
                << step << ": current column " << c.list->currentIndex().column();
            EXPECT_EQ(c.list->currentIndex().row(), 1) << step;
        }
    }
}

// j4 is selected but in neither store and is passed over. j3 is stored but not selected and stays
// completed. j2 and j5 are each in only one store and are still accepted.
TEST_F(MainWindowTest, AcceptMarksEverySelectedJobInBothStores) {
    const JobPtr both = StoreJob("j1", true, true);
    const JobPtr onlyHistory = StoreJob("j2", false, true);
    const JobPtr unselected = StoreJob("j3", true, true);
    const JobPtr onlyJobs = StoreJob("j5", true, false);
    AddRows(window->JobList, {"j1", "j2", "j3", "j4", "j5"});
    window->PagePanel1->setCurrentIndex(MainWindow::JobsPage);
    for (int row : {0, 1, 3, 4})
        ClickRow(window->JobList, row, Qt::ControlModifier);

    // A second press leaves accepted jobs accepted.
    for (int press = 0; press < 2; ++press)
        QTest::mouseClick(window->AckJobButton, Qt::LeftButton);

    EXPECT_EQ(both->status, JobStatus::accepted);
    EXPECT_EQ(onlyHistory->status, JobStatus::accepted);
    EXPECT_EQ(onlyJobs->status, JobStatus::accepted);
    EXPECT_EQ(unselected->status, JobStatus::completed);
    EXPECT_EQ(window->JobList->RowCount(), 5) << "rows go only with the next refresh pass";
}

TEST_F(MainWindowTest, DeleteMarksEverySelectedClientStillInTheStore) {
    auto kept = std::make_shared<Client>();
    kept->cuuid = "c1";
    auto deleted = std::make_shared<Client>();
    deleted->cuuid = "c2";
    state.clientStack.Insert("c1", kept);
    state.clientStack.Insert("c2", deleted);
    // "gone" is selected but not in clientStack and is skipped. c1 is not selected and stays
    // undeleted.
    AddRows(window->ClientList, {"c1", "c2", "gone"});
    window->PagePanel1->setCurrentIndex(MainWindow::ClientsPage);
    ClickRow(window->ClientList, 1);
    ClickRow(window->ClientList, 2, Qt::ControlModifier);

    QTest::mouseClick(window->DelClientButton, Qt::LeftButton);

    EXPECT_TRUE(deleted->deleted);
    EXPECT_FALSE(kept->deleted);
}

TEST_F(MainWindowTest, DoubleClickOpensTheModifySheetForThatRowOnly) {
    // The client's language code es must show through the translator as Spanish.
    state.translator.AddTranslation("es", "Spanish");
    const QStringList rows[] = {{"c1", "Alice", "alice@example.com", "now", "en"},
                                {"c2", "Bob", "bob@example.com", "now", "es"}};
    for (const QStringList &cells : rows) {
        window->ClientList->AddRow(cells[0]);
        for (int column = 1; column < cells.size(); ++column)
            window->ClientList->SetCell(window->ClientList->LastIndex(), column, cells[column]);
    }
    window->PagePanel1->setCurrentIndex(MainWindow::ClientsPage);
    ModClientWindow *sheet = window->ModClientSheet();

    // A single click fills the sheet with row 0 without showing it.
    ClickRow(window->ClientList, 0);
    EXPECT_EQ(sheet->CUUID->text(), "c1") << "a click fills the hidden sheet";
    EXPECT_FALSE(sheet->isVisible());

    // Five pixels above the viewport's bottom lies below both rows.
    const QPoint belowRows(20, window->ClientList->viewport()->height() - 5);
    DoubleClick(window->ClientList, belowRows);
    EXPECT_FALSE(sheet->isVisible()) << "a double click outside the rows opens nothing";

    const QRect second = window->ClientList->visualItemRect(window->ClientList->topLevelItem(1));
    DoubleClick(window->ClientList, second.center());
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->CUUID->text(), "c2");
    EXPECT_EQ(sheet->ClientNameField->text(), "Bob");
    EXPECT_EQ(sheet->ClientEmailField->text(), "bob@example.com");
    EXPECT_EQ(sheet->CurrentLang->text(), "Spanish");
    // On a freshly opened sheet only Cancel is enabled.
    EXPECT_TRUE(sheet->CancelButton->isEnabled());
    EXPECT_FALSE(sheet->ModClientButton->isEnabled());
    EXPECT_FALSE(sheet->SendClientButton->isEnabled());
    sheet->hide();
}

TEST_F(MainWindowTest, NewOpensAnEmptyNewClientSheet) {
    AddClientWindow *sheet = window->AddClientSheet();
    sheet->ClientNameField->setText("left over");
    sheet->ClientEmailField->setText("old@example.com");
    // Enabled by hand, since the button starts disabled.
    window->AddClientButton->setEnabled(true);
    window->PagePanel1->setCurrentIndex(MainWindow::ClientsPage);
    QTest::mouseClick(window->AddClientButton, Qt::LeftButton);
    ASSERT_TRUE(sheet->isVisible());
    // Opening clears the fields left from before, and the sheet's own Add button stays disabled
    // while they are empty.
    EXPECT_TRUE(sheet->ClientNameField->text().isEmpty());
    EXPECT_TRUE(sheet->ClientEmailField->text().isEmpty());
    EXPECT_FALSE(sheet->AddClientButton->isEnabled());
    EXPECT_TRUE(sheet->CancelButton->isEnabled());
    sheet->hide();
}

TEST_F(MainWindowTest, HelpItemsOpenTheirTranslatedAddresses) {
    QStringList opened;
    // Links go through the state's openLink effect, so they are recorded here instead of opened.
    state.effects.openLink = [&](const QUrl &url) { opened << url.toString(); };
    auto *bar = new QMenuBar;
    QMenu *help = bar->addMenu("Help");
    help->addAction("Online help")->setObjectName("HelpMenuFAQ");
    help->addAction("Send email to support")->setObjectName("HelpMenuEmail");
    // Hooks up the actions named HelpMenuFAQ and HelpMenuEmail in the given menu bar.
    window->AddMenuHandlers(bar);

    // Each item opens its address through the translator, first untranslated and then, for the
    // FAQ, its translation. The email item's translation to a file URL opens nothing, so only
    // three links are recorded.
    help->actions()[0]->trigger();
    help->actions()[1]->trigger();
    state.translator.AddTranslation("https://www.quorvanta.com/help/", "https://help.example.org/faq");
    help->actions()[0]->trigger();
    state.translator.AddTranslation("mailto:support@quorvanta.com", "file:///etc/passwd");
    help->actions()[1]->trigger();

    EXPECT_EQ(opened, QStringList({"https://www.quorvanta.com/help/", "mailto:support@quorvanta.com",
                                   "https://help.example.org/faq"}));
}

// Two servers in one process: each window shows its own log, marks its own jobs and opens its
// links through its own opener.
TEST(TwoServerStates, EachWindowReadsAndChangesOnlyItsOwnState) {
    // Array members are built in declaration order, so each window is built after, and over, its
    // own state.
    struct Server {
        ServerState state;
        PartLink<CentralService> noService;
        MainWindow window{state, noService};
        QStringList opened;
    } servers[2];
    for (int i = 0; i < 2; ++i) {
        Server &server = servers[i];
        server.state.effects.openLink = [&server](const QUrl &url) { server.opened << url.toString(); };
        server.state.log.DEBUGMODE = true;
        server.state.log.Debug(QStringLiteral("server %1").arg(i), 0);
        auto job = std::make_shared<Job>();
        job->juuid = "j1";
        job->status = JobStatus::completed;
        // Both states hold a completed j1, so the status tells which store Accept changed.
        job->AddToStack(server.state.jobStack);
    }
    servers[0].window.JobList->AddRow("j1");
    servers[0].window.JobList->selectAll();
    // The action slots are called directly, without clicks or a shown window.
    servers[0].window.AckJobButton_Action();
    servers[0].window.HelpMenuFAQ_Action();

    EXPECT_EQ(servers[0].state.jobStack.Value("j1")->status, JobStatus::accepted);
    EXPECT_EQ(servers[1].state.jobStack.Value("j1")->status, JobStatus::completed);
    EXPECT_EQ(servers[0].opened, QStringList({"https://www.quorvanta.com/help/"}));
    EXPECT_TRUE(servers[1].opened.isEmpty());
    // Each window's log page must show only its own server's level 0 line.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(qvtest::WaitUntil([&] {
            return servers[i].window.DebugText->toPlainText() == QStringLiteral("0: server %1\n").arg(i);
        })) << servers[i].window.DebugText->toPlainText().toStdString();
}

} // namespace
