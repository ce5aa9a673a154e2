#include "ui/StartupErrorDialog.h"

#include "core/Settings.h"
#include "support/TempHome.h"

#include <QMessageBox>

#include <gtest/gtest.h>

TEST(StartupErrorDialogTest, NamesTheErrorTheSettingsFileAndWhatItNeeds) {
    qvtest::TempHome home;
    const QString message = "Missing setting identity/suuid in " + home.SettingsFile();
    const auto box = StartupErrorDialog::Make(message, StartupErrorDialog::SettingsHelp());
    const QString text = box->text();
    EXPECT_TRUE(text.startsWith(message + "\n\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n" + home.SettingsFile() + "\n")) << text.toStdString();
    for (const char *line : {"[identity]", "suuid=", "suuid2=", "[service]", "host="})
        EXPECT_TRUE(text.contains(QString::fromLatin1("\n") + line)) << line;
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Close);
}

TEST(StartupErrorDialogTest, WithoutHelpShowsTheErrorAlone) {
    const QString message =
        "Quorvanta Server is already running (process 7, lock file /x/quorvanta-server.lock)";
    EXPECT_EQ(StartupErrorDialog::Make(message, {})->text(), message);
}
