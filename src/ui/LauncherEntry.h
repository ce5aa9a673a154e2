#pragma once

#include <QDBusConnection>
#include <QString>

// The application's entry in the desktop's launcher: desktops that listen for the
// com.canonical.Unity.LauncherEntry signal show the count on the launcher icon.
class LauncherEntry {
public:
    // bus: the session bus, or any bus a test listens on; nothing is sent while it is not connected.
    explicit LauncherEntry(QDBusConnection connection,
                           QString desktopFile = QStringLiteral("quorvanta-server.desktop"));

    // Shows count on the launcher icon, or hides the count when it is below 1.
    void SetCount(int count);

    static inline const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
    static inline const QString kPath = QStringLiteral("/com/quorvanta/server");

private:
    QDBusConnection bus;
    QString appUri;
};
