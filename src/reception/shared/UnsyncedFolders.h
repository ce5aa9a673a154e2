#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>

// The folders whose sync failed after a name in them was given or taken away: such a name is on
// disk only once a later sync of its folder succeeds. Until then no step that relies on it (an
// add_job, a "complete", an answered header, the removal of a record) is taken. Shared by the
// connections' threads and the unzip thread; the calls that sync wait for the disk.
class UnsyncedFolders {
public:
    // Marks folder as not yet synced.
    void Mark(const QString &folder);
    // Syncs each of folders and then each marked folder. A folder whose sync fails is marked; a
    // marked one whose sync succeeds loses its mark, unless it was marked again meanwhile. A folder
    // that is gone is made again through qvfiles::MakeFoldersDurably, which counts as its sync.
    // Empty when all went well, else the first failure: the folder and the system's reason.
    QString Sync(const QStringList &folders = {});

private:
    QMutex mutex;
    // Each marked folder with the number of its latest mark.
    std::map<QString, quint64> marked;
    quint64 marks = 0;
};
