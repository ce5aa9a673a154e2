/*
 * Emits an Update signal on the held bus for the desktop file's application URI, carrying the
 * count and whether to show it.
 */
#include "ui/LauncherEntry.h"

#include <QDBusMessage>
#include <QVariantMap>

LauncherEntry::LauncherEntry(QDBusConnection connection, QString desktopFile)
    : bus(std::move(connection)), appUri(QStringLiteral("application://") + desktopFile) {}

void LauncherEntry::SetCount(int count) {
    if (!bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    // A negative count is sent as 0 and hidden: -3 gives count 0 with count-visible false.
    const QVariantMap properties{{QStringLiteral("count"), qint64(qMax(count, 0))},
                                 {QStringLiteral("count-visible"), count > 0}};
    update << appUri << properties;
    bus.send(update);
}
