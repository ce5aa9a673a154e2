#include "ui/MessageBoxAlert.h"

#include "core/DebugLog.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

QCoro::Task<> ShowAndNote(MessageBoxAlert &alert, bool &done) {
    co_await alert.Show(QStringLiteral("Error: File does not appear to by a Zip file ('PK' header missing)"));
    done = true;
}

} // namespace

// The tests run under the offscreen platform, where no one can see or dismiss a box.
TEST(MessageBoxAlertTest, WithoutADisplayTheAlertIsLoggedAndDoesNotWait) {
    DebugLog log;
    log.DEBUGMODE = true;
    MessageBoxAlert alert(log);
    bool done = false;
    QCoro::Task<> showing = ShowAndNote(alert, done);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return done; }, 20000));
    EXPECT_EQ(log.Text(), "0: Error: File does not appear to by a Zip file ('PK' header missing)\r");
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMessageBox *>(widget), nullptr);
    if (!done) {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget))
                box->accept();
        qvtest::WaitUntil([&] { return done; });
    }
}
