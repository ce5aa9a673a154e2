#pragma once

#include <QIcon>
#include <QPixmap>

// The window's pictures, drawn for this program: the orange backdrop of the status bars
// and the toolbar icons, each made from its picture and its mask (black in the mask marks
// the pixels that show).
namespace Pictures {

// The status bars' backdrop, 554 x 30.
QPixmap OrangeBar();

// "toolbar_jobs2", "toolbar_clients" or "toolbar_history"; a null pixmap for other names.
QPixmap ToolbarPicture(const QString &name);
// The mask of a toolbar picture, named as the picture followed by "_mask".
QPixmap ToolbarMask(const QString &name);
// The picture with its mask drawn into the picture's mask.
QIcon ToolbarIcon(const QString &name);

// The application's icon: "quorvanta-server" from the desktop's icon theme where it is installed,
// otherwise the drawing built into the program.
QIcon ApplicationIcon();

} // namespace Pictures
