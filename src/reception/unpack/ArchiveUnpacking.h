#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// Unpacking with the built-in zip library. These run off the event loop: they take plain paths,
// touch no shared state and return what happened.
namespace ArchiveUnpacking {

struct Outcome {
    bool opened = false;
    // The zip library's reason when the archive did not open.
    QString openError;
    // Set with openError when our side could not open or read the archive file (no descriptor, no
    // memory, an I/O error), which says nothing of the archive: why, for the operator.
    QString unreadable;
    // An entry could not be extracted (the rest were skipped) or closing failed.
    bool failed = false;
    // Set with failed when a system error stopped the entry that failed (no space, an I/O error,
    // no memory, the archive file unreadable), not a name this file system cannot hold: our side
    // failed, not the archive. Why, for the operator.
    QString unwritten;
    // stop was set before every entry was extracted.
    bool stopped = false;
    // Mac data that extracted entries could not keep, one text per entry, for the debug log.
    QStringList macDataNotices;
};

// Extracts every entry of zip into dest in directory order, stopping at the first entry that
// fails, or at the next chunk of the entry being written once stop is set (that entry is not
// left behind). Nothing is written outside dest.
Outcome Unpack(const QString &zip, const QString &dest, const std::atomic_bool &stop);

// What the archive's directory declares its entries unpack to.
struct DeclaredSize {
    // The sum of the entries' sizes.
    qint64 size = 0;
    // The most that the entries' packed bytes can unpack to: deflate makes at most 1032 bytes of
    // each one. A size above it is a lie of the archive, not a job that needs that room.
    qint64 possible = 0;
};

// Nothing when the archive cannot be read.
std::optional<DeclaredSize> ReadDeclaredSize(const QString &zip);

} // namespace ArchiveUnpacking
