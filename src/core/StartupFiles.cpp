#include "core/StartupFiles.h"

#include "core/StartupError.h"
#include "platform/files/DurableFiles.h"

#include <QFile>

#include <sys/stat.h>

namespace StartupFiles {

namespace {

std::filesystem::path Native(const QString &path) {
    return {QFile::encodeName(path).toStdString()};
}

// The failed step with the path and the system's reason, as "Syncing the folder of /a/qv.crt: …".
void ThrowUnlessDone(const qvfiles::WriteOutcome &outcome, const QString &path) {
    if (outcome.error == 0)
        return;
    QString message = QString::fromStdString(qvfiles::Describe(outcome, Native(path)));
    message[0] = message[0].toUpper();
    throw StartupError(message);
}

} // namespace

void MakeFolder(const QString &path) {
    ThrowUnlessDone(qvfiles::MakeFoldersDurably(Native(path)), path);
}

void WriteOwnerOnlyFile(const QString &path, const QByteArray &bytes) {
    ThrowUnlessDone(qvfiles::WriteFileDurably(Native(path),
                                              std::string_view(bytes.constData(), size_t(bytes.size())),
                                              S_IRUSR | S_IWUSR),
                    path);
}

} // namespace StartupFiles
