/*
 * Draws the program's pictures in code instead of loading files: a gradient backdrop for the
 * status bars and three 32-pixel toolbar icons. DrawingFor maps each toolbar name to a pair of
 * functions: one paints the coloured picture and the other gives the outline that becomes the
 * mask. ToolbarIcon combines them by painting the picture on white, filling the outline in black
 * on a second white image, converting that image to a one-bit bitmap and setting it as the
 * picture's mask. The application icon comes from the desktop theme, with a built-in SVG as the
 * fallback.
 */
#include "ui/Pictures.h"

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// The picture and the mask are both drawn on this square, so their pixels line up one to one.
constexpr int iconSize = 32;

// Each toolbar picture is one outline, filled with colour in the picture and with black in
// the mask, so the mask lets exactly the drawn shape through.
QPainterPath JobsShape() {
    QPainterPath path;
    path.addRoundedRect(QRectF(3, 12, 26, 17), 2, 2); // tray
    path.addRect(QRectF(7, 3, 16, 12));               // sheet
    path.addRect(QRectF(10, 6, 16, 12));              // second sheet
    // simplified() unites the overlapping rectangles. With the path's default odd-even fill, an
    // overlap would otherwise be left as a hole in the mask.
    return path.simplified();
}

QPainterPath ClientsShape() {
    QPainterPath path;
    path.addEllipse(QRectF(5, 4, 10, 10));
    path.addRoundedRect(QRectF(2, 15, 16, 14), 6, 6);
    path.addEllipse(QRectF(17, 6, 10, 10));
    path.addRoundedRect(QRectF(14, 17, 16, 12), 6, 6);
    return path.simplified();
}

QPainterPath HistoryShape() {
    QPainterPath path;
    path.addEllipse(QRectF(2, 2, 28, 28));
    // A single ellipse has no overlaps, so it is returned without simplifying.
    return path;
}

void PaintJobs(QPainter &p) {
    p.setPen(QPen(QColor(0x6B4A00), 1));
    p.setBrush(QColor(0xFFFFFF));
    // Half-pixel coordinates put the one-pixel outlines on pixel centres, so they stay sharp under
    // antialiasing. The painted sheets sit inside the mask's sheets, which start at x 7 and x 10.
    p.drawRect(QRectF(7.5, 3.5, 15, 11));
    p.drawRect(QRectF(10.5, 6.5, 15, 11));
    p.setPen(QPen(QColor(0xB0B0B0), 1));
    // Grey rules at y 9, 11, 13 and 15 across the front sheet.
    for (int y = 9; y < 16; y += 2)
        p.drawLine(13, y, 23, y);
    QLinearGradient tray(0, 12, 0, 29);
    tray.setColorAt(0, QColor(0xFFB53D));
    tray.setColorAt(1, QColor(0xE07800));
    p.setPen(QPen(QColor(0x8A4E00), 1));
    p.setBrush(tray);
    // The tray is drawn last, so it covers the lower part of both sheets.
    p.drawRoundedRect(QRectF(3.5, 12.5, 25, 16), 2, 2);
}

void PaintClients(QPainter &p) {
    p.setPen(QPen(QColor(0x3D2A00), 1));
    p.setBrush(QColor(0xF4A200));
    // The back figure is drawn first, so the front figure in the darker orange overlaps it.
    p.drawRoundedRect(QRectF(14.5, 17.5, 15, 11), 6, 6);
    p.drawEllipse(QRectF(17.5, 6.5, 9, 9));
    p.setBrush(QColor(0xE06A00));
    p.drawRoundedRect(QRectF(2.5, 15.5, 15, 13), 6, 6);
    p.drawEllipse(QRectF(5.5, 4.5, 9, 9));
}

void PaintHistory(QPainter &p) {
    QRadialGradient face(16, 12, 18);
    face.setColorAt(0, QColor(0xFFFFFF));
    face.setColorAt(1, QColor(0xFFE2A8));
    p.setPen(QPen(QColor(0xE07800), 2.5));
    p.setBrush(face);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(QPen(QColor(0x3D2A00), 1));
    // Twelve ticks, one every 30 degrees. save and restore undo the translate and rotate before
    // the next tick is drawn.
    for (int hour = 0; hour < 12; ++hour) {
        p.save();
        p.translate(16, 16);
        p.rotate(hour * 30);
        p.drawLine(QPointF(0, -11), QPointF(0, -9));
        p.restore();
    }
    p.setPen(QPen(QColor(0x3D2A00), 2, Qt::SolidLine, Qt::RoundCap));
    // Two hands start at the centre (16,16): one runs straight up to (16,8), the other down and to
    // the right to (22,19).
    p.drawLine(QPointF(16, 16), QPointF(16, 8));
    p.drawLine(QPointF(16, 16), QPointF(22, 19));
}

struct ToolbarDrawing {
    std::function<QPainterPath()> shape;
    std::function<void(QPainter &)> paint;
};

// Names must match exactly. Any other name yields nullopt, which the public functions turn into
// null pixmaps.
std::optional<ToolbarDrawing> DrawingFor(const QString &name) {
    if (name == "toolbar_jobs2")
        return ToolbarDrawing{JobsShape, PaintJobs};
    if (name == "toolbar_clients")
        return ToolbarDrawing{ClientsShape, PaintClients};
    if (name == "toolbar_history")
        return ToolbarDrawing{HistoryShape, PaintHistory};
    return std::nullopt;
}

QImage BlankImage(QColor colour) {
    // A new QImage's pixels are undefined, so the fill gives every pixel the background colour
    // before drawing.
    QImage image(iconSize, iconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

} // namespace

namespace Pictures {

QPixmap OrangeBar() {
    // RGB32 has no alpha channel, so the bar is opaque. The gradient runs top to bottom over the
    // 30 rows, with a light line on row 0 and a dark line on row 29 as edges.
    QImage image(554, 30, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 0, 30);
    gradient.setColorAt(0, QColor(0xFFB347));
    gradient.setColorAt(0.5, QColor(0xF79A1E));
    gradient.setColorAt(1, QColor(0xE88400));
    p.fillRect(image.rect(), gradient);
    p.setPen(QColor(0xFFD08A));
    // x 0 to 553 spans the full 554-pixel width.
    p.drawLine(0, 0, 553, 0);
    p.setPen(QColor(0xC46F00));
    p.drawLine(0, 29, 553, 29);
    return QPixmap::fromImage(image);
}

QPixmap ToolbarPicture(const QString &name) {
    const auto drawing = DrawingFor(name);
    if (!drawing)
        return {};
    QImage image = BlankImage(Qt::white);
    QPainter p(&image);
    // Antialiasing is set only for the picture. The mask is filled without it, so the mask holds
    // only black and white pixels before the mono conversion.
    p.setRenderHint(QPainter::Antialiasing);
    drawing->paint(p);
    return QPixmap::fromImage(image);
}

QPixmap ToolbarMask(const QString &name) {
    // The name is accepted with or without the "_mask" suffix: "toolbar_clients_mask" loses its
    // last 5 characters and becomes "toolbar_clients", while "toolbar_clients" is used as is.
    const auto drawing = DrawingFor(name.chopped(name.endsWith("_mask") ? 5 : 0));
    if (!drawing)
        return {};
    QImage image = BlankImage(Qt::white);
    QPainter p(&image);
    p.fillPath(drawing->shape(), Qt::black);
    return QPixmap::fromImage(image);
}

QIcon ToolbarIcon(const QString &name) {
    QPixmap picture = ToolbarPicture(name);
    // The mask is asked for by the name plus "_mask", which ToolbarMask strips off again.
    const QPixmap mask = ToolbarMask(name + "_mask");
    // An unknown name gives a null icon.
    if (picture.isNull())
        return {};
    picture.setMask(
        QBitmap::fromImage(mask.toImage().convertToFormat(QImage::Format_Mono), Qt::ThresholdDither));
    return QIcon(picture);
}

QIcon ApplicationIcon() {
    // The theme icon is used when the desktop theme has one under this name; otherwise the icon
    // comes from the resource.
    return QIcon::fromTheme(QStringLiteral("quorvanta-server"),
                            QIcon(QStringLiteral(":/icons/quorvanta-server.svg")));
}

} // namespace Pictures
