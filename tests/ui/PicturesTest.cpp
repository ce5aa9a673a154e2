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
        EXPECT_NE(icon.pixelColor(c.inside).rgb(), QColor(Qt::white).rgb()) << c.name << ": drawn";
    }
    EXPECT_TRUE(Pictures::ToolbarIcon("toolbar_unknown").isNull());
}

TEST(PicturesTest, OrangeBarFillsTheStatusBar) {
    const QImage bar = Pictures::OrangeBar().toImage();
    ASSERT_EQ(bar.size(), QSize(554, 30));
    for (const QPoint point : {QPoint(0, 15), QPoint(553, 15), QPoint(277, 2), QPoint(277, 27)}) {
        const QColor colour = bar.pixelColor(point);
        EXPECT_GT(colour.red(), 190);
        EXPECT_LT(colour.blue(), 140);
    }
}

} // namespace
