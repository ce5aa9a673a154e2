/*
 * Redraws one stderr line per call with a fixed-width bar, the percentage and the entry's
 * printable path, and ends that line at destruction only if something was drawn.
 */
#include "ProgressBar.h"

#include "zip/archive/PrintableText.h"
#include "zip/entry/ZipEntry.h"

#include <cstdio>

namespace {
constexpr int kWidth = 30;
}

ProgressBar::~ProgressBar() {
    if (drawn_)
        std::fputs("\n", stderr);
}

void ProgressBar::UpdateProgress(qvzip::ZipEntry &entry, uint32_t total, uint32_t done, bool & /*abort*/) {
    // An empty total counts as complete. The values are widened to 64 bits so done*100 cannot
    // overflow; e.g. done 15 of 60 fills 15*30/60 = 7 cells and shows 25%.
    const int filled = total == 0 ? kWidth : int(uint64_t(done) * kWidth / total);
    std::fprintf(stderr, "\r\033[K[%-*s] %3d%% %s", kWidth, std::string(size_t(filled), '#').c_str(),
                 total == 0 ? 100 : int(uint64_t(done) * 100 / total),
                 qvzip::PrintableText(entry.RawPath()).c_str());
    drawn_ = true;
}
