#include "reception/unpack/ArchiveUnpacking.h"

#include "reception/shared/FileMove.h"
#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipProgressNotifier.h"
#include "zip/entry/ZipEntry.h"

#include <QFile>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>

namespace ArchiveUnpacking {

namespace {

qvfiles::FolderItem Item(const QString &path) {
    return qvfiles::FolderItem(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

bool IsWithin(const std::filesystem::path &base, const std::filesystem::path &path) {
    const std::filesystem::path relative =
        path.lexically_normal().lexically_relative(base.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// One entry: its destination below base (parent folders made on the way), whatever lies there
// removed (never base itself), then the entry written.
bool ExtractEntry(qvzip::ZipEntry &entry, const qvfiles::FolderItem &base) {
    const std::optional<qvfiles::FolderItem> target = entry.MakeDestination(base, false);
    if (!target || !IsWithin(base.Path(), target->Path()))
        return false;
    if (target->Path().lexically_normal() != base.Path().lexically_normal() && target->Exists())
        target->Delete();
    return entry.Extract(target);
}

// Tells a failure of our side from one of the archive, for an entry that failed to extract: the
// system's error that stopped it, reading the archive file or writing the entry, is ours whatever a
// later try would do, unless it says that this file system cannot hold the entry's name. The
// reason, or empty when the archive is at fault.
QString UnwrittenReason(const qvzip::ZipEntry &entry) {
    switch (const int error = entry.SystemError()) {
    case 0:
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
        return {};
    default:
        return FileMove::Reason(error);
    }
}

// Ends the entry being decoded at its next chunk once stop is set, so that quitting does not wait
// for a large entry to be written in full.
class StopBetweenChunks : public qvzip::ZipProgressNotifier {
public:
    explicit StopBetweenChunks(const std::atomic_bool &stopFlag) : stop(stopFlag) {}
    void UpdateProgress(qvzip::ZipEntry & /*entry*/, uint32_t /*total*/, uint32_t /*done*/,
                        bool &abort) override {
        abort = abort || stop;
    }

private:
    const std::atomic_bool &stop;
};

} // namespace

Outcome Unpack(const QString &zip, const QString &dest, const std::atomic_bool &stop) {
    Outcome outcome;
    // Declared first, so that it outlives the archive that calls it.
    StopBetweenChunks stopBetweenChunks(stop);
    qvzip::ZipArchive archive;
    if (!archive.Open(Item(zip), false, qvzip::ZipArchive::EncodedAsUnicode())) {
        outcome.openError = QString::fromStdString(archive.ErrorMessage());
        // An archive that is gone does not come back by waiting: it stays the archive's outcome.
        if (const int error = archive.SystemError(); error != 0 && error != ENOENT)
            outcome.unreadable = FileMove::Reason(error);
        return outcome;
    }
    outcome.opened = true;
    archive.SetProgressMonitor(&stopBetweenChunks);
    const qvfiles::FolderItem base = Item(dest);
    try {
        for (int32_t i = 1; i <= archive.EntryCount(); ++i) {
            if (stop) {
                outcome.stopped = true;
                break;
            }
            qvzip::ZipEntry &entry = *archive.Entry(i);
            if (!ExtractEntry(entry, base)) {
                // An entry ended by stop is removed again, like any entry that fails.
                if (stop) {
                    outcome.stopped = true;
                    break;
                }
                outcome.failed = true;
                outcome.unwritten = UnwrittenReason(entry);
                break;
            }
            if (!entry.MacDataNotice().empty())
                outcome.macDataNotices.append(QString::fromStdString(entry.MacDataNotice()));
        }
    } catch (const std::exception &) {
        outcome.failed = true;
    }
    if (!archive.Close())
        outcome.failed = true;
    return outcome;
}

std::optional<DeclaredSize> ReadDeclaredSize(const QString &zip) {
    // The best ratio of deflate, with a block's worth of slack per entry.
    constexpr qint64 kMostPerPackedByte = 1032;
    qvzip::ZipArchive archive;
    if (!archive.Open(Item(zip), false, qvzip::ZipArchive::EncodedAsUnicode()))
        return std::nullopt;
    std::optional<DeclaredSize> declared = DeclaredSize{};
    try {
        for (int32_t i = 1; i <= archive.EntryCount(); ++i) {
            const std::shared_ptr<qvzip::ZipEntry> entry = archive.Entry(i);
            declared->size += entry->Size();
            declared->possible += (qint64(entry->CompressedSize()) + 1) * kMostPerPackedByte;
        }
    } catch (const std::exception &) {
        declared.reset();
    }
    archive.Close();
    return declared;
}

} // namespace ArchiveUnpacking
