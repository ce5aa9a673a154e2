/*
 * Updates the badge from the finished-job count and starts or stops the attention timer;
 * prevItemCount carries the count from one call to the next so the disc colour can compare counts.
 */
#include "ui/DockBadge.h"

#include "ui/BadgePicture.h"
#include "ui/BounceDockTimer.h"
#include "ui/DockTile.h"

DockBadge::DockBadge(DockTile &dockTile, BounceDockTimer &bouncer, FrontmostTest frontmost)
    : tile(dockTile), bounceTimer(bouncer), isFrontmost(std::move(frontmost)) {}

void DockBadge::Update(int finishedJobs, bool interfaceBuilt) {
    // A zero or negative count removes the badge and leaves the attention timer as it was.
    if (finishedJobs < 1) {
        tile.Restore();
    } else {
        const QColor disc = BadgePicture::DiscColour(finishedJobs, prevItemCount, interfaceBuilt);
        if (isFrontmost())
            bounceTimer.stop();
        else if (!bounceTimer.isActive())
            bounceTimer.start();
        tile.Overlay(BadgePicture::Draw(finishedJobs, disc), finishedJobs);
    }
    prevItemCount = finishedJobs;
}
