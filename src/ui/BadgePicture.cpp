/*
 * Draws the badge in two steps: a white tile with the coloured disc and the count on it, then a
 * mask that keeps only the ring's circle. DiscColour picks the disc from how the count has
 * changed.
 */
#include "ui/BadgePicture.h"

#include <QPainter>

namespace BadgePicture {
namespace {

struct NumberPlacement {
    int pixelSize;
    QPoint baseline;
};

// Longer counts get smaller text: 7 uses 32 px at x 88, 42 uses 28 px at x 79, and 100 or more
// uses 20 px at x 78.
NumberPlacement PlacementFor(int count) {
    if (count < 10)
        return {32, {88, 40}};
    if (count < 100)
        return {28, {79, 38}};
    return {20, {78, 36}};
}

// The ring: the part of the tile that shows; black in the mask picture.
const QRect kRing(70, 0, 56, 56);
const QRect kDisc(74, 4, 48, 48);

QImage Picture(int count, const QColor &disc) {
    QImage picture(kTileSize, kTileSize, QImage::Format_ARGB32);
    // The white around the disc becomes the ring once the mask cuts the tile down to kRing.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(kDisc);

    const NumberPlacement placement = PlacementFor(count);
    QFont font(QStringLiteral("Arial Black"));
    font.setBold(true);
    font.setPixelSize(placement.pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(placement.baseline, QString::number(count));
    return picture;
}

QImage Mask() {
    QImage mask(kTileSize, kTileSize, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(kRing);
    return mask;
}

} // namespace

QColor DiscColour(int count, int previousCount, bool interfaceBuilt) {
    return count > previousCount && interfaceBuilt ? kAlertDisc : kCalmDisc;
}

QImage Draw(int count, const QColor &disc) {
    QImage badge = Picture(count, disc);
    QPainter painter(&badge);
    // DestinationIn keeps the badge's pixels only where the mask is opaque, so everything outside
    // the ring's ellipse ends up transparent.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, Mask());
    return badge;
}

} // namespace BadgePicture
