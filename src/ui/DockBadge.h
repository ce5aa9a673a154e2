#pragma once

#include <functional>

class BounceDockTimer;
class DockTile;

// The finished-job badge on the application icon and the attention requests that go with it.
class DockBadge {
public:
    using FrontmostTest = std::function<bool()>;

    DockBadge(DockTile &tile, BounceDockTimer &bouncer, FrontmostTest isFrontmost);

    // Shows finishedJobs on the badge, or removes the badge when there are none. The disc turns
    // orange-red when the count has grown since the last update (once the interface is built).
    // With a badge shown, attention is requested while the application is in the background.
    void Update(int finishedJobs, bool interfaceBuilt);

    // The count shown by the last update.
    int prevItemCount = 0;

private:
    DockTile &tile;
    BounceDockTimer &bounceTimer;
    FrontmostTest isFrontmost;
};
