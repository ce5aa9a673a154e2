/*
 * Checks the dock badge end to end. BadgePicture draws a 128×128 image with a coloured disc, a
 * white ring and the white count on a transparent background, and picks the calm or alert disc
 * colour. DockBadge passes that image to a DockTile and runs the BounceDockTimer while the
 * application is not frontmost. RecordingTile keeps the last overlay, so the fixture tests can
 * read its pixels. The WindowIconDockTile tests check the badge drawn over the application's
 * window icon and its removal.
 */
#include "ui/DockBadge.h"
#include "ui/BadgePicture.h"
#include "ui/BounceDockTimer.h"
#include "ui/DockTile.h"
#include "ui/LauncherEntry.h"
#include "ui/Pictures.h"

#include <QDir>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Inside the disc, clear of the number: above and below it.
const QPoint kDiscTop(98, 8);
const QPoint kDiscBottom(98, 50);
// On the white ring between the disc and the edge of the mask.
const QPoint kRing(98, 2);

// Fully opaque with every channel above 240, so anti-aliased white still counts.
bool IsWhite(QRgb pixel) {
    return qAlpha(pixel) == 255 && qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240;
}

// The leftmost column holding white number pixels within the disc.
int NumberLeft(const QImage &badge) {
    // Scans columns 74 to 121 and rows 12 to 43, left to right. It returns the first x with a
    // white pixel less than 22 px from the disc centre (98, 28), which keeps the ring out, and -1
    // when there is none.
    for (int x = 74; x < 122; ++x)
        for (int y = 12; y < 44; ++y)
            if (QPoint(x, y) != kRing && IsWhite(badge.pixel(x, y)) && QLineF(x, y, 98, 28).length() < 22)
                return x;
    return -1;
}

struct BadgeCase {
    int count;
    QColor disc;
    int numberX;
};

TEST(BadgePicture, DiscRingNumberAndTransparentOutside) {
    // The number starts further left as digits are added: x 88 for 1, 79 for 42 and 78 for 123.
    const BadgeCase cases[] = {
        {1, BadgePicture::kCalmDisc, 88},
        {42, BadgePicture::kAlertDisc, 79},
        {123, BadgePicture::kCalmDisc, 78},
    };
    for (const BadgeCase &c : cases) {
        SCOPED_TRACE(c.count);
        const QImage badge = BadgePicture::Draw(c.count, c.disc);
        ASSERT_EQ(badge.size(), QSize(128, 128));
        EXPECT_EQ(badge.pixel(kDiscTop), c.disc.rgba());
        EXPECT_EQ(badge.pixel(kDiscBottom), c.disc.rgba());
        EXPECT_TRUE(IsWhite(badge.pixel(kRing)));
        // The corners, the image centre, and points below and left of the disc all lie outside the
        // badge and must be fully transparent.
        for (const QPoint outside :
             {QPoint(0, 0), QPoint(64, 64), QPoint(127, 127), QPoint(98, 60), QPoint(66, 28)})
            EXPECT_EQ(qAlpha(badge.pixel(outside)), 0) << outside.x() << "," << outside.y();
        // The number starts near its specified position (the font's side bearing aside).
        const int left = NumberLeft(badge);
        EXPECT_GE(left, c.numberX);
        EXPECT_LE(left, c.numberX + 6);
    }
}

TEST(BadgePicture, DiscColourTurnsOrangeRedOnlyWhenTheCountGrewAfterStartUp) {
    struct {
        int count, previous;
        bool built;
        QColor expected;
    } cases[] = {
        {3, 2, true, BadgePicture::kAlertDisc},
        {3, 3, true, BadgePicture::kCalmDisc},
        {2, 3, true, BadgePicture::kCalmDisc},
        {3, 0, false, BadgePicture::kCalmDisc},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BadgePicture::DiscColour(c.count, c.previous, c.built), c.expected)
            << c.count << " after " << c.previous << (c.built ? " built" : " building");
}

class RecordingTile : public DockTile {
public:
    // Keeps the last overlay and its count. Restore sets them back to a null image and 0, which
    // the tests treat as no badge.
    void Overlay(const QImage &badge, int count) override {
        shown = badge;
        shownCount = count;
    }
    void Restore() override {
        shown = QImage();
        shownCount = 0;
    }
    QImage shown;
    int shownCount = 0;
};

struct DockFixture : ::testing::Test {
    // Declared before badge, which takes references to tile and timer and a lambda reading
    // frontmost, so all of them are built first.
    RecordingTile tile;
    int attentionRequests = 0;
    BounceDockTimer timer{[this] { ++attentionRequests; }};
    bool frontmost = false;
    DockBadge badge{tile, timer, [this] { return frontmost; }};
};

TEST_F(DockFixture, TimerStartsOnlyWithABadgeInTheBackgroundAndStopsInFront) {
    EXPECT_FALSE(timer.isActive());
    // The timer starts idle and repeats every 2000 ms.
    EXPECT_EQ(timer.interval(), 2000);
    EXPECT_FALSE(timer.isSingleShot());

    frontmost = true;
    badge.Update(2, true);
    EXPECT_FALSE(timer.isActive());

    frontmost = false;
    badge.Update(2, true);
    EXPECT_TRUE(timer.isActive());

    // No finished jobs: the badge goes, the timer keeps asking until the application is in front.
    badge.Update(0, true);
    EXPECT_TRUE(tile.shown.isNull());
    EXPECT_EQ(badge.prevItemCount, 0);
    EXPECT_TRUE(timer.isActive());

    frontmost = true;
    badge.Update(1, true);
    EXPECT_FALSE(timer.isActive());
}

TEST_F(DockFixture, FirstBadgeIsGreenThenOrangeRedOnGrowthThenGreenAgain) {
    // The first update, not yet built, is calm. 3 after 2 is alert, and 3 again is calm.
    badge.Update(2, false);
    EXPECT_EQ(tile.shown.pixel(kDiscTop), BadgePicture::kCalmDisc.rgba());
    EXPECT_EQ(tile.shownCount, 2);
    badge.Update(3, true);
    EXPECT_EQ(tile.shown.pixel(kDiscTop), BadgePicture::kAlertDisc.rgba());
    badge.Update(3, true);
    EXPECT_EQ(tile.shown.pixel(kDiscTop), BadgePicture::kCalmDisc.rgba());
    EXPECT_EQ(badge.prevItemCount, 3);
}

TEST_F(DockFixture, RunningTimerAsksForAttentionAtEveryTick) {
    // A 1 ms interval makes two ticks come quickly, and each tick calls the callback once.
    timer.setInterval(1);
    timer.start();
    EXPECT_TRUE(QTest::qWaitFor([this] { return attentionRequests >= 2; }, 30000));
}

TEST(WindowIconDockTile, BadgeIsDrawnOverTheWindowIconAndRemovedAgain) {
    // A plain icon of one colour makes any change outside the badge visible.
    QImage plain(128, 128, QImage::Format_ARGB32);
    plain.fill(QColor(0x2040A0));
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(plain)));
    WindowIconDockTile tile(nullptr);
    BounceDockTimer timer([] {});
    DockBadge badge(tile, timer, [] { return true; });

    const auto iconPixel = [](QPoint at) {
        return QGuiApplication::windowIcon().pixmap(128).toImage().pixel(at);
    };
    badge.Update(5, false);
    EXPECT_EQ(iconPixel(kDiscTop), BadgePicture::kCalmDisc.rgba());
    // (10, 100) lies away from the badge and must keep the icon's own colour.
    EXPECT_EQ(iconPixel(QPoint(10, 100)), QColor(0x2040A0).rgba());

    badge.Update(0, true);
    EXPECT_EQ(iconPixel(kDiscTop), QColor(0x2040A0).rgba());
    // The window icon is global, so it is reset to keep later tests from seeing it.
    QGuiApplication::setWindowIcon(QIcon());
}

TEST(WindowIconDockTile, ScreenshotShowsTheBadgeOverTheApplicationIcon) {
    const QIcon applicationIcon = Pictures::ApplicationIcon();
    QGuiApplication::setWindowIcon(applicationIcon);
    WindowIconDockTile tile(nullptr);
    BounceDockTimer timer([] {});
    DockBadge badge(tile, timer, [] { return true; });
    badge.Update(7, false);

    const QImage shot = QGuiApplication::windowIcon().pixmap(128).toImage();
    QDir().mkpath(QStringLiteral(QV_ARTIFACTS_DIR));
    const QString path = QStringLiteral(QV_ARTIFACTS_DIR "/dock-badge.png");
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));

    EXPECT_EQ(shot.pixel(kDiscTop), BadgePicture::kCalmDisc.rgba());
    EXPECT_TRUE(IsWhite(shot.pixel(kRing)));
    // Away from the badge the application icon shows unchanged: its tile, tray and arrow.
    const QImage plain = applicationIcon.pixmap(128).toImage();
    // The points sample the icon away from the badge and must match the undecorated icon exactly,
    // at full opacity.
    for (const QPoint point : {QPoint(20, 64), QPoint(64, 40), QPoint(64, 100), QPoint(110, 110)}) {
        EXPECT_EQ(qAlpha(shot.pixel(point)), 255) << point.x() << "," << point.y();
        EXPECT_EQ(shot.pixel(point), plain.pixel(point)) << point.x() << "," << point.y();
    }
    QGuiApplication::setWindowIcon(QIcon());
}

} // namespace
