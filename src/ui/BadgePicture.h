#pragma once

#include <QColor>
#include <QImage>

// The badge laid over the application icon while finished jobs wait: a coloured disc with
// the count in white, inside a white ring, in the top right corner of a 128 x 128 tile.
// Everything outside the ring is transparent.
namespace BadgePicture {

inline constexpr int kTileSize = 128;
// The disc after more jobs have finished than at the last update, and otherwise.
inline const QColor kAlertDisc = QColor(0xFF4500);
inline const QColor kCalmDisc = QColor(0x0CBF0D);

QColor DiscColour(int count, int previousCount, bool interfaceBuilt);
QImage Draw(int count, const QColor &disc);

} // namespace BadgePicture
