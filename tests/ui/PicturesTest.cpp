/*
 * Checks the built-in pictures by sampling pixels: toolbar icons must be transparent outside their
 * mask and opaque and coloured inside it. The status-bar bar must be orange at its edges, and the
 * application icon must keep its shape at several sizes.
 */
#include "ui/Pictures.h"

#include <gtest/gtest.h>

namespace {

TEST(PicturesTest, ToolbarIconsShowOnlyWhatTheirMasksLetThrough) {
    const struct {
        const char *name;
        QPoint inside;
    } cases[] = {{"toolbar_jobs2", {16, 22}}, {"toolbar_clients", {10, 20}}, {"toolbar_history", {16, 16}}};
    for (const auto &c : cases) {
        const QImage icon = Pictures::ToolbarIcon(c.name).pixmap(32, 32).toImage();
        ASSERT_EQ(icon.size(), QSize(32, 32)) << c.name;
        EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0) << c.name << ": corner outside the mask";
        EXPECT_EQ(icon.pixelColor(c.inside).alpha(), 255) << c.name << ": inside the mask";
        // An opaque white pixel would mean the mask let the background through without the
        // drawing.
        EXPECT_NE(icon.pixelColor(c.inside).rgb(), QColor(Qt::white).rgb()) << c.name << ": drawn";
    }
    // An unknown name gives a null icon rather than a blank one.
    EXPECT_TRUE(Pictures::ToolbarIcon("toolbar_unknown").isNull());
}

TEST(PicturesTest, OrangeBarFillsTheStatusBar) {
    const QImage bar = Pictures::OrangeBar().toImage();
    ASSERT_EQ(bar.size(), QSize(554, 30));
    // The two ends and the top and bottom rows, so the orange must reach every edge.
    for (const QPoint point : {QPoint(0, 15), QPoint(553, 15), QPoint(277, 2), QPoint(277, 27)}) {
        const QColor colour = bar.pixelColor(point);
        EXPECT_GT(colour.red(), 190);
        EXPECT_LT(colour.blue(), 140);
    }
}

TEST(PicturesTest, ApplicationIconIsTheBuiltInDrawingWhereNoThemeHasIt) {
    // Points as fractions of the side: a rounded corner, the tile left of the tray, the arrow's shaft.
    const QPointF corner(0, 0), tile(0.15, 0.5), arrow(0.5, 0.3);
    for (const int size : {16, 32, 128}) {
        SCOPED_TRACE(size);
        const QImage icon = Pictures::ApplicationIcon().pixmap(size).toImage();
        ASSERT_EQ(icon.size(), QSize(size, size));
        // Points are scaled to the pixmap and rounded: at size 16 the tile (0.15, 0.5) is pixel
        // (2, 8) and the arrow (0.5, 0.3) is pixel (8, 5).
        const auto at = [&](QPointF point) { return icon.pixelColor((point * size).toPoint()); };
        EXPECT_EQ(at(corner).alpha(), 0);
        EXPECT_EQ(at(tile).alpha(), 255);
        EXPECT_GT(at(tile).red(), 200);
        EXPECT_LT(at(tile).blue(), 100);
        EXPECT_EQ(at(arrow).alpha(), 255);
        EXPECT_GT(at(arrow).blue(), 180);
    }
}

} // namespace
