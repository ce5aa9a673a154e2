#include "ui/MessageBoxAlert.h"

#include "core/ServerState.h"
#include "support/WaitUntil.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString kText = QStringLiteral("Error: File does not appear to by a Zip file ('PK' header missing)");

QCoro::Task<> ShowAndNote(MessageBoxAlert &alert, bool &done) {
    co_await alert.Show(kText);
    done = true;
}

QList<QMessageBox *> Boxes() {
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            boxes << box;
    return boxes;
}

// Notes whether a modal window blocks the window it watches: a blocked window ignores its close
// button.
class BlockWatch : public QObject {
public:
    bool blocked = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::WindowBlocked)
            blocked = true;
        return false;
    }
};

} // namespace

// The unzip thread writes the failure to the log; without a display there is nothing more to do.
TEST(MessageBoxAlertTest, WithoutADisplayTheAlertShowsNothingAndDoesNotWait) {
    MessageBoxAlert alert(false);
    bool done = false;
    QCoro::Task<> showing = ShowAndNote(alert, done);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return done; }, 20000));
    EXPECT_TRUE(Boxes().isEmpty());
    if (!done) {
        for (QMessageBox *box : Boxes())
            box->accept();
        qvtest::WaitUntil([&] { return done; });
    }
}

// The real box over the real main window, under the offscreen platform taken as a screen. However
// the box goes, the unzip thread waiting on it goes on; and while it is up, the window is not
// blocked, so its close button still quits.
TEST(MessageBoxAlertTest, TheBoxLeavesTheWindowFreeAndShowEndsHoweverTheBoxGoes) {
    struct Case {
        const char *name;
        std::function<void(MessageBoxAlert &, QMessageBox *, std::unique_ptr<MainWindow> &)> end;
    };
    const Case cases[] = {
        {"OK pressed",
         [](MessageBoxAlert &, QMessageBox *box, std::unique_ptr<MainWindow> &) {
             QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
         }},
        {"Return pressed", [](MessageBoxAlert &, QMessageBox *box,
                              std::unique_ptr<MainWindow> &) { QTest::keyClick(box, Qt::Key_Return); }},
        {"dismissed when the server quits",
         [](MessageBoxAlert &alert, QMessageBox *, std::unique_ptr<MainWindow> &) { alert.Dismiss(); }},
        {"its window goes",
         [](MessageBoxAlert &, QMessageBox *, std::unique_ptr<MainWindow> &window) { window.reset(); }},
    };
    for (const Case &c : cases) {
        ServerState state;
        PartLink<CentralService> noService;
        auto window = std::make_unique<MainWindow>(state, noService);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << c.name;
        BlockWatch watch;
        window->windowHandle()->installEventFilter(&watch);
        MessageBoxAlert alert(true);
        bool done = false;
        QCoro::Task<> showing = ShowAndNote(alert, done);
        ASSERT_TRUE(qvtest::WaitUntil([] { return Boxes().size() == 1 && Boxes()[0]->isVisible(); }))
            << c.name;
        QMessageBox *box = Boxes()[0];
        EXPECT_EQ(box->text(), kText) << c.name;
        EXPECT_EQ(box->parentWidget(), window.get()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_FALSE(watch.blocked) << c.name;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;

        c.end(alert, box, window);
        EXPECT_TRUE(qvtest::WaitUntil([&] { return done; })) << c.name;
        EXPECT_TRUE(qvtest::WaitUntil([] { return Boxes().isEmpty(); })) << c.name;
        if (!done) {
            alert.Dismiss();
            qvtest::WaitUntil([&] { return done; });
        }
    }
}
