#pragma once

#include <QLockFile>
#include <QString>

// Keeps a second server off a folder that one server uses, where both would take the same uploads
// and unpack into the same jobs folder. Held for the life of the object.
class InstanceLock {
public:
    // Takes the lock file quorvanta-server.lock in folder, which is created when missing. Throws
    // StartupError when another server holds it or the file cannot be made.
    explicit InstanceLock(const QString &folder);

    // $XDG_DATA_HOME/Quorvanta, which holds the temporary folder.
    static QString UserFolder();
    // Whether a lock on folder is the lock on UserFolder() under another spelling.
    static bool IsUserFolder(const QString &folder);

private:
    QLockFile file;
};
