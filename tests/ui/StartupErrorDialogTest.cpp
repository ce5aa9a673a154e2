/*
 * Tests the start-up error box two ways: built by StartupErrorDialog::Make and checked field by
 * field, and shown by StartupErrorDialog::Report after App::Event_Open throws a StartupError in a
 * temporary home. BoxCloser, made before Report is called, polls the top-level widgets from the
 * event loop. It records the first visible box's text and whether a MainWindow showed with it,
 * then presses Close. Each case gets its own TempHome, App and wiring, so nothing carries over
 * between cases.
 */
#include "ui/StartupErrorDialog.h"

#include "core/App.h"
#include "core/InstanceLock.h"
#include "core/Settings.h"
#include "core/StartupError.h"
#include "service/ServiceWiring.h"
#include "support/QtPrinters.h"
#include "support/TempHome.h"
#include "ui/MainWindow.h"
#include "ui/UIWiring.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// True when any top-level widget is a MainWindow that is visible; a hidden one doesn't count.
bool AMainWindowIsShown() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow *>(widget) && widget->isVisible())
            return true;
    return false;
}

// Presses Close on the first message box that shows, noting what it said and whether a main
// window showed with it.
class BoxCloser : public QObject {
public:
    BoxCloser() {
        // Timers fire only while an event loop runs, so the box is found from whatever loop runs
        // while Report shows it.
        connect(&poll, &QTimer::timeout, this, [this] { CloseAShownBox(); });
        poll.start(10);
    }

    // Text of the box that was closed; stays empty if no box was seen.
    QString text;
    bool windowShown = false;

private:
    void CloseAShownBox() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            // Stops first, so a later tick can't overwrite what was noted or close a second box.
            poll.stop();
            text = box->text();
            // Checked before the click, while the box is still up, so it tells what showed beside
            // the box.
            windowShown = AMainWindowIsShown();
            QTest::mouseClick(box->button(QMessageBox::Close), Qt::LeftButton);
            return;
        }
    }

    QTimer poll;
};

} // namespace

TEST(StartupErrorDialogTest, NamesTheErrorTheSettingsFileAndWhatItNeeds) {
    qvtest::TempHome home;
    const QString message = "Missing setting identity/suuid in " + home.SettingsFile();
    const auto box = StartupErrorDialog::Make(StartupError(message, StartupError::Cause::Settings));
    const QString text = box->text();
    // The message comes first, then a blank line, then the help.
    EXPECT_TRUE(text.startsWith(message + "\n\n")) << text.toStdString();
    // The settings file path stands on a line of its own.
    EXPECT_TRUE(text.contains("\n" + home.SettingsFile() + "\n")) << text.toStdString();
    // Each sample settings line starts a line of the help.
    for (const char *line : {"[identity]", "suuid=", "suuid2=", "[service]", "host="})
        EXPECT_TRUE(text.contains(QString::fromLatin1("\n") + line)) << line;
    // Plain text, so paths and brackets in the message show as written.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Close);
}

// A start that fails as main() runs it, with a display: the real box says what went wrong, with
// the settings help only where the settings are at fault, and no main window shows behind it.
TEST(StartupErrorDialogTest, AFailedStartShowsOnlyWhatAppliesAndNoWindow) {
    struct Case {
        const char *name;
        std::function<void(const qvtest::TempHome &, std::optional<InstanceLock> &)> prepare;
        const char *error;
        bool settingsHelp;
    };
    // Case one takes the lock on the app folder before App opens, so start-up finds another
    // server; case two rewrites the settings with only a [service] section, so identity/suuid is
    // missing.
    const Case cases[] = {
        {"another server with another data folder holds the app folder",
         [](const qvtest::TempHome &home, std::optional<InstanceLock> &first) {
             first.emplace(home.AppDir());
         },
         "Quorvanta Server is already running (process ", false},
        {"the identity token is missing",
         [](const qvtest::TempHome &home, std::optional<InstanceLock> &) {
             home.WriteSettings("[service]\nhost=127.0.0.1\n");
         },
         "Missing setting identity/suuid in ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempHome home;
        // Every case starts from valid settings, so only what prepare breaks can fail.
        home.WriteDefaultSettings();
        // Declared before the app, so a lock taken in prepare is released only after the app is
        // gone.
        std::optional<InstanceLock> firstServer;
        c.prepare(home, firstServer);
        App app;
        // Declared after the app, so that what start-up made goes first.
        QObject owner;
        ServiceWiring::Plug(app, &owner);
        UIWiring::Plug(app, &owner);
        std::optional<StartupError> error;
        // A failed start must throw StartupError; the copy outlives the catch block for the checks
        // below.
        try {
            app.Event_Open();
        } catch (const StartupError &thrown) {
            error = thrown;
        }
        // Without a throw there is nothing to show, so the case stops here.
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->Message().startsWith(c.error)) << error->what();

        // Made before Report, so its timer is already running when the box appears.
        BoxCloser closer;
        StartupErrorDialog::Report(*error, true);
        const QString settingsHelp = StartupErrorDialog::SettingsHelp();
        // The help follows a blank line only in the settings case; otherwise the box holds the
        // message alone.
        EXPECT_EQ(closer.text, c.settingsHelp ? error->Message() + "\n\n" + settingsHelp : error->Message());
        EXPECT_FALSE(closer.windowShown);
        // Checked again once the box has closed, so a window shown afterwards is caught too.
        EXPECT_FALSE(AMainWindowIsShown());
    }
}
