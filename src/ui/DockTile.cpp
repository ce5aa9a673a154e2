/*
 * Shows the badge by replacing the application's window icon with the plain icon and the badge
 * painted over it, and passes the count to the launcher entry when there is one. The plain icon is
 * saved on the first overlay after a restore, so repeated overlays never stack badges, and Restore
 * puts it back.
 */
#include "ui/DockTile.h"

#include "ui/BadgePicture.h"
#include "ui/LauncherEntry.h"

#include <QGuiApplication>
#include <QPainter>

WindowIconDockTile::WindowIconDockTile(std::unique_ptr<LauncherEntry> entry) : launcher(std::move(entry)) {}

WindowIconDockTile::~WindowIconDockTile() = default;

QImage WindowIconDockTile::Compose(const QIcon &plain, const QImage &badge) {
    const QSize tile(BadgePicture::kTileSize, BadgePicture::kTileSize);
    QImage icon(tile, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    plain.paint(&painter, QRect(QPoint(0, 0), tile));
    painter.drawImage(QRect(QPoint(0, 0), tile), badge);
    return icon;
}

void WindowIconDockTile::Overlay(const QImage &badge, int count) {
    if (!badgeShown)
        plainIcon = QGuiApplication::windowIcon();
    badgeShown = true;
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(Compose(plainIcon, badge))));
    if (launcher)
        launcher->SetCount(count);
}

void WindowIconDockTile::Restore() {
    if (badgeShown)
        QGuiApplication::setWindowIcon(plainIcon);
    badgeShown = false;
    // The launcher count is reset to zero even when no badge was shown.
    if (launcher)
        launcher->SetCount(0);
}
