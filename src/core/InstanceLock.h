#pragma once

#include <QLockFile>

// Keeps a second server from starting on the same data folder, where both would take the same
// uploads and unpack the same jobs. Held for the life of the object.
class InstanceLock {
public:
    // Takes the lock file in $XDG_DATA_HOME/Quorvanta. Throws StartupError when another server
    // holds it or the file cannot be made.
    InstanceLock();

    static QString FilePath();

private:
    QLockFile file;
};
