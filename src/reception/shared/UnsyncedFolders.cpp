#include "reception/shared/UnsyncedFolders.h"

#include "platform/files/DurableFiles.h"
#include "reception/shared/FileMove.h"

#include <cerrno>

namespace {

// Syncs the folder; one that is gone (removed from outside) took its names with it, and is made
// again, synced with the folder above it, for what comes next. 0 when done, else the system's error.
int SyncOrMakeAgain(const QString &folder) {
    const std::filesystem::path native = FileMove::Native(folder);
    const int error = qvfiles::SyncItem(native);
    return error == ENOENT ? qvfiles::MakeFoldersDurably(native).error : error;
}

} // namespace

void UnsyncedFolders::Mark(const QString &folder) {
    const QMutexLocker lock(&mutex);
    marked[folder] = ++marks;
}

QString UnsyncedFolders::Sync(const QStringList &folders) {
    std::map<QString, quint64> syncing;
    {
        const QMutexLocker lock(&mutex);
        syncing = marked;
    }
    // Folders asked for that carry no mark have nothing to clear: number 0.
    for (const QString &folder : folders)
        syncing.try_emplace(folder, 0);
    QString failure;
    for (const auto &[folder, mark] : syncing) {
        const int error = SyncOrMakeAgain(folder);
        const QMutexLocker lock(&mutex);
        if (error != 0) {
            marked[folder] = ++marks;
            if (failure.isEmpty())
                failure =
                    QStringLiteral("cannot sync ") + folder + QStringLiteral(": ") + FileMove::Reason(error);
        } else if (const auto found = marked.find(folder); found != marked.end() && found->second == mark) {
            marked.erase(found);
        }
    }
    return failure;
}
