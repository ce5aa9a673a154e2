#include "reception/shared/WaitingArchives.h"

#include "core/ServerState.h"
#include "core/Text.h"

#include <QDir>

#include <algorithm>

namespace WaitingArchives {

QString PathFor(const ServerState &state, const QString &juuid) {
    return QDir(state.unzipFolder).filePath(juuid + kZipSuffix);
}

QSet<QString> WaitingJuuids(const ServerState &state) {
    QSet<QString> juuids;
    // Files only, as a look-up of one path would take them: links to files count, broken links do not.
    for (const QString &name : QDir(state.unzipFolder).entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(kZipSuffix))
            juuids.insert(name.chopped(kZipSuffix.size()));
    return juuids;
}

bool IsQueued(const ServerState &state, const QString &juuid) {
    return std::any_of(state.zipStack.cbegin(), state.zipStack.cend(),
                       [&](const JobPtr &queued) { return SameText(queued->juuid, juuid); });
}

} // namespace WaitingArchives
