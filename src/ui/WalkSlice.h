#pragma once

#include <QElapsedTimer>

// A walk over a long list gives way to the event loop whenever it has run for a slice: long enough
// to do much between two turns of the event loop, short enough to keep it lively.
class WalkSlice {
public:
    static constexpr int kSliceMs = 10;

    WalkSlice() { timer.start(); }

    // True, with the next slice started, when this one is used up.
    bool Used() {
        if (!timer.hasExpired(kSliceMs))
            return false;
        timer.restart();
        return true;
    }

private:
    QElapsedTimer timer;
};
