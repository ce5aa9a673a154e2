/*
 * Checks two queries of WindowPlatform: whether a process environment names no display, and which
 * platform names reach a screen. Each table row builds a fresh QProcessEnvironment that holds HOME
 * plus only the variables the row sets, so no value can leak from one row into the next.
 */
#include "platform/qt/WindowPlatform.h"

#include <gtest/gtest.h>

TEST(WindowPlatformTest, TheDisplayIsMissingOnlyWhenNothingNamesOne) {
    struct Case {
        const char *platform;
        const char *x11;
        const char *wayland;
        bool missing;
    };
    // Empty strings count as unset, since the second row sets all three yet still expects a
    // missing display. A platform name alone is enough, even offscreen.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true}, {"", "", "", true},
        {nullptr, ":0", nullptr, false},   {nullptr, nullptr, "wayland-0", false},
        {"xcb", nullptr, nullptr, false},  {"offscreen", nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        // Unset variables print as "-", so a failing row can be told apart from one whose value is
        // empty.
        SCOPED_TRACE(testing::Message() << (c.platform ? c.platform : "-") << " " << (c.x11 ? c.x11 : "-")
                                        << " " << (c.wayland ? c.wayland : "-"));
        QProcessEnvironment environment;
        environment.insert("HOME", "/home/operator");
        if (c.platform)
            environment.insert("QT_QPA_PLATFORM", c.platform);
        if (c.x11)
            environment.insert("DISPLAY", c.x11);
        if (c.wayland)
            environment.insert("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(WindowPlatform::DisplayMissing(environment), c.missing);
    }
}

TEST(WindowPlatformTest, StartUpErrorsGoToABoxOnlyOnAPlatformWithAScreen) {
    for (const char *platform : {"xcb", "wayland", "eglfs"})
        EXPECT_TRUE(WindowPlatform::ReachesScreen(platform)) << platform;
    for (const char *platform : {"offscreen", "minimal"})
        EXPECT_FALSE(WindowPlatform::ReachesScreen(platform)) << platform;
}
