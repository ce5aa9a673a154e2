#pragma once

#include <QIcon>
#include <QImage>

#include <memory>

class LauncherEntry;

// Where the finished-job badge is shown.
class DockTile {
public:
    virtual ~DockTile() = default;
    // Lays badge over the application icon (replacing an earlier badge); count is its number.
    virtual void Overlay(const QImage &badge, int count) = 0;
    // Puts back the plain application icon.
    virtual void Restore() = 0;
};

// The desktop's dock: the badge is drawn over the application's window icon, and the count
// goes to the launcher entry where the desktop listens on the session bus.
class WindowIconDockTile : public DockTile {
public:
    // The plain icon is the application's window icon as it is when a badge is first laid over
    // it. launcher may be null.
    explicit WindowIconDockTile(std::unique_ptr<LauncherEntry> entry);
    ~WindowIconDockTile() override;

    void Overlay(const QImage &badge, int count) override;
    void Restore() override;

    // The plain icon with badge drawn over it, scaled to fill the icon.
    static QImage Compose(const QIcon &plain, const QImage &badge);

private:
    QIcon plainIcon;
    bool badgeShown = false;
    std::unique_ptr<LauncherEntry> launcher;
};
