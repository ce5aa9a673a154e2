#pragma once

#include <QByteArray>
#include <QString>

// Keeps a second server off a folder that one server uses, where both would take the same uploads
// and unpack into the same jobs folder. Held for the life of the object, as the system's lock on the
// lock file (flock), which the system lets go when the process ends however it ends: a lock file
// that no running process holds, whatever it holds, never stops a start.
class InstanceLock {
public:
    // Takes the lock file quorvanta-server.lock in folder, which is created when missing, and writes
    // the process number into it, synced. Throws StartupError when another server holds it or the
    // file cannot be made, written or synced.
    explicit InstanceLock(const QString &folder);
    // Removes the lock file, then lets the lock go.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // $XDG_DATA_HOME/Quorvanta, which holds the temporary folder.
    static QString UserFolder();
    // Whether a lock on folder is the lock on UserFolder() under another spelling.
    static bool IsUserFolder(const QString &folder);

private:
    QString path;
    int descriptor = -1;
};
