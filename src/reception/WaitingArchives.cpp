#include "reception/WaitingArchives.h"

#include "core/Server.h"
#include "core/Text.h"

#include <QDir>

#include <algorithm>

namespace WaitingArchives {

QString PathFor(const QString &juuid) {
    return QDir(Server::unzipFolder).filePath(juuid + kZipSuffix);
}

bool IsQueued(const QString &juuid) {
    return std::any_of(Server::zipStack.cbegin(), Server::zipStack.cend(),
                       [&](const JobPtr &queued) { return SameText(queued->juuid, juuid); });
}

} // namespace WaitingArchives
