/*
 * Redirects stderr to a temporary file from construction until Take or destruction, keeping a
 * duplicate of the real descriptor to put back.
 */
#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace qvtest {

// Sends this process's stderr into a temporary file until Take gives back what was written.
class StderrCapture {
public:
    StderrCapture() {
        if (!file.open())
            throw std::runtime_error("cannot create a temporary file");
        // Flushes first so that text already buffered reaches the real stderr, not the file.
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        ::dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QByteArray Take() {
        // Restores before reading, so that buffered output lands in the file and later writes do
        // not.
        Restore();
        file.seek(0);
        return file.readAll();
    }

private:
    void Restore() {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        // Marks the capture as restored, so that a second call does nothing.
        saved = -1;
    }

    QTemporaryFile file;
    int saved = -1;
};

} // namespace qvtest
