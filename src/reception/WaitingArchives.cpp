#include "reception/WaitingArchives.h"

#include "core/LegacyState.h"
#include "core/Text.h"

#include <QDir>

#include <algorithm>

namespace WaitingArchives {

QString PathFor(const QString &juuid) {
    return QDir(LegacyState().unzipFolder).filePath(juuid + kZipSuffix);
}

QSet<QString> WaitingJuuids() {
    QSet<QString> juuids;
    // Files only, as a look-up of one path would take them: links to files count, broken links do not.
    for (const QString &name : QDir(LegacyState().unzipFolder).entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(kZipSuffix))
            juuids.insert(name.chopped(kZipSuffix.size()));
    return juuids;
}

bool IsQueued(const QString &juuid) {
    return std::any_of(LegacyState().zipStack.cbegin(), LegacyState().zipStack.cend(),
                       [&](const JobPtr &queued) { return SameText(queued->juuid, juuid); });
}

} // namespace WaitingArchives
