#include "core/StartupFiles.h"

#include "core/StartupError.h"
#include "platform/files/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace StartupFiles {

namespace {

std::filesystem::path Native(const QString &path) {
    return {QFile::encodeName(path).toStdString()};
}

} // namespace

void ThrowUnlessDone(const qvfiles::WriteOutcome &outcome, const QString &path) {
    if (outcome.error == 0)
        return;
    QString message = QString::fromStdString(qvfiles::Describe(outcome, Native(path)));
    message[0] = message[0].toUpper();
    throw StartupError(message);
}

void MakeFolder(const QString &path) {
    const std::filesystem::path native = Native(path);
    if (!QFileInfo(path).isDir()) {
        ThrowUnlessDone(qvfiles::MakeFoldersDurably(native), path);
        return;
    }
    // A start killed between the making of a folder and its sync left a name that no sync has
    // covered: a folder found is synced, and so is the folder that holds its name.
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    for (const QString &folder : {path, parent})
        ThrowUnlessDone({qvfiles::SyncItem(Native(folder)), "syncing the folder"}, folder);
}

void WriteOwnerOnlyFile(const QString &path, const QByteArray &bytes) {
    ThrowUnlessDone(qvfiles::WriteFileDurably(Native(path),
                                              std::string_view(bytes.constData(), size_t(bytes.size())),
                                              S_IRUSR | S_IWUSR),
                    path);
}

} // namespace StartupFiles
