#pragma once

#include "zip/archive/ZipProgressNotifier.h"

#include <string>

// Draws the progress of the entry at hand on stderr, on one line that each call rewrites.
class ProgressBar : public qvzip::ZipProgressNotifier {
public:
    ~ProgressBar() override;
    void UpdateProgress(qvzip::ZipEntry &entry, uint32_t total, uint32_t done, bool &abort) override;

private:
    bool drawn_ = false;
};
