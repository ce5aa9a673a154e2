#include "Commands.h"

#include "AddReport.h"
#include "ProgressBar.h"

#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;
using qvfiles::FolderItem;
using qvzip::ZipArchive;

namespace {

constexpr int kUsageError = 2;

int Failed(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// Opens the archive with UTF-8 names, as the server does; a progress bar on a terminal.
class Session {
public:
    Session(const std::string &path, bool writable, bool progress) {
        if (progress && ::isatty(STDERR_FILENO)) {
            bar_ = std::make_unique<ProgressBar>();
            zip.SetProgressMonitor(bar_.get());
        }
        opened_ = zip.Open(FolderItem(path), writable, ZipArchive::EncodedAsUnicode());
    }
    bool Opened() const { return opened_; }
    // Closes the archive; the exit status with the error text when anything failed.
    int Finish(bool succeeded) {
        const std::string failure = zip.ErrorMessage();
        const bool closed = zip.Close();
        bar_.reset();
        if (!succeeded)
            return Failed(failure);
        return closed ? 0 : Failed(zip.ErrorMessage());
    }
    ZipArchive zip;

private:
    std::unique_ptr<ProgressBar> bar_;
    bool opened_ = false;
};

struct AddOptions {
    int32_t mode = ZipArchive::MacBinarySmart();
    std::optional<std::string> comment;
    std::vector<std::string> operands;
};

bool ParseAddOptions(const std::vector<std::string> &args, bool allowComment, AddOptions &options) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--macbinary" && i + 1 < args.size()) {
            const std::string &mode = args[++i];
            if (mode != "never" && mode != "smart" && mode != "always")
                return false;
            options.mode = mode == "never"   ? ZipArchive::MacBinaryNever()
                           : mode == "smart" ? ZipArchive::MacBinarySmart()
                                             : ZipArchive::MacBinaryAlways();
        } else if (allowComment && args[i] == "--comment" && i + 1 < args.size()) {
            options.comment = args[++i];
        } else {
            options.operands.push_back(args[i]);
        }
    }
    return options.operands.size() >= 2;
}

// The item a command-line path names; a trailing "/" does not make its name empty.
FolderItem ItemOf(const std::string &path) {
    fs::path item = fs::path(path).lexically_normal();
    if (!item.has_filename() && item.has_parent_path())
        item = item.parent_path();
    return FolderItem(item);
}

// Adds each path at the top level, a folder with its contents. An item that cannot be stored is
// reported and passed over; false only when adding had to stop.
bool AddPaths(ZipArchive &zip, const std::vector<std::string> &paths, int32_t mode, const fs::path &archive,
              AddReport &report) {
    for (const auto &path : paths) {
        const FolderItem item = ItemOf(path);
        std::error_code error;
        if (fs::equivalent(item.Path(), archive, error)) {
            report.Skipped(path, "not added: it is the archive being written");
            continue;
        }
        if (zip.AddItemToRoot(item, mode) <= 0) {
            report.Failed(path, zip.ErrorMessage());
            continue;
        }
        if (item.IsFolder() && !zip.AddFolderContents(item, ZipArchive::CleanName(item.Name()), mode, false))
            return false;
    }
    return true;
}

int AddTo(const std::vector<std::string> &args, bool create) {
    AddOptions options;
    if (!ParseAddOptions(args, create, options))
        return kUsageError;
    const std::string &archive = options.operands.front();
    const std::vector<std::string> paths(options.operands.begin() + 1, options.operands.end());
    for (const auto &path : paths) {
        const FolderItem::Status status = ItemOf(path).GetStatus();
        if (status.kind == FolderItem::Kind::None && (status.error == ENOENT || status.error == ENOTDIR))
            return Failed(path + ": no such file or folder");
    }
    if (create && FolderItem(archive).Exists())
        return Failed(archive + ": exists already");
    Session session(archive, true, true);
    if (!session.Opened())
        return Failed(session.zip.ErrorMessage());
    AddReport report(session.zip.ProgressMonitor());
    session.zip.SetProgressMonitor(&report);
    session.zip.Mark();
    bool added = AddPaths(session.zip, paths, options.mode, archive, report);
    if (added && options.comment)
        added = session.zip.SetComment(*options.comment);
    // Nothing of a stopped command stays: a new archive goes, an existing one is as it was. Nor
    // is a new archive made that none of the items got into.
    if (!added || (create && session.zip.EntryCount() == 0)) {
        const std::string failure = session.zip.ErrorMessage();
        session.zip.Rollback();
        session.Finish(true);
        if (create)
            fs::remove(archive);
        if (!added)
            return Failed(failure);
        report.Finish();
        return 1;
    }
    const int status = session.Finish(true);
    return status != 0 ? status : report.Finish();
}

std::shared_ptr<qvzip::ZipEntry> FindEntry(const ZipArchive &zip, const std::string &name, int32_t &index) {
    for (index = 1; index <= zip.EntryCount(); ++index)
        if (zip.Entry(index)->RawPath() == name)
            return zip.Entry(index);
    return nullptr;
}

std::string DateText(const std::optional<qvzip::DosDateTime> &when) {
    if (!when)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when->year, when->month, when->day,
                  when->hour, when->minute, when->second);
    return text;
}

} // namespace

int Create(const std::vector<std::string> &args) {
    return AddTo(args, true);
}

int Add(const std::vector<std::string> &args) {
    return AddTo(args, false);
}

int Delete(const std::vector<std::string> &args) {
    if (args.size() < 2)
        return kUsageError;
    Session session(args[0], true, false);
    if (!session.Opened())
        return Failed(session.zip.ErrorMessage());
    for (size_t i = 1; i < args.size(); ++i) {
        int32_t index = 0;
        if (!FindEntry(session.zip, args[i], index)) {
            session.zip.Rollback();
            return Failed(args[i] + ": no such entry");
        }
        if (!session.zip.RemoveEntry(index))
            return session.Finish(false);
    }
    return session.Finish(true);
}

int Duplicate(const std::vector<std::string> &args) {
    if (args.size() != 3)
        return kUsageError;
    Session session(args[0], true, false);
    if (!session.Opened())
        return Failed(session.zip.ErrorMessage());
    int32_t index = 0;
    const auto entry = FindEntry(session.zip, args[1], index);
    if (!entry)
        return Failed(args[1] + ": no such entry");
    return session.Finish(session.zip.AddFakeDuplicate(entry, args[2], std::nullopt, nullptr) > 0);
}

int Compact(const std::vector<std::string> &args) {
    if (args.size() != 1)
        return kUsageError;
    Session session(args[0], true, false);
    if (!session.Opened())
        return Failed(session.zip.ErrorMessage());
    return session.Finish(session.zip.Compact());
}

int Comment(const std::vector<std::string> &args) {
    if (args.size() != 2)
        return kUsageError;
    Session session(args[0], true, false);
    if (!session.Opened())
        return Failed(session.zip.ErrorMessage());
    return session.Finish(session.zip.SetComment(args[1]));
}

// One line per entry: name, size, compressed size, method, date, type and creator.
int List(const std::vector<std::string> &args) {
    if (args.size() != 1)
        return kUsageError;
    Session session(args[0], false, false);
    if (!session.Opened())
        return Failed(session.zip.ErrorMessage());
    for (int32_t i = 1; i <= session.zip.EntryCount(); ++i) {
        const auto entry = session.zip.Entry(i);
        std::string type = "-", creator = "-", macName;
        entry->ExtraFieldInCentralDir()->GetTypeCreatorName(type, creator, macName);
        const uint16_t method = entry->CompressionMethod();
        const std::string methodText = method == 0   ? "stored"
                                       : method == 8 ? "deflated"
                                                     : std::to_string(method);
        std::printf("%s\t%u\t%u\t%s\t%s\t%s\t%s\n", entry->RawPath().c_str(), entry->Size(),
                    entry->CompressedSize(), methodText.c_str(), DateText(entry->Time()).c_str(),
                    type.c_str(), creator.c_str());
    }
    return session.Finish(true);
}

// What the server's unpacking does: each entry's destination is made without following links,
// what is there is deleted, the entry extracted; the first failure stops.
int Extract(const std::vector<std::string> &args) {
    if (args.size() != 2)
        return kUsageError;
    Session session(args[0], false, true);
    if (!session.Opened())
        return Failed("Error: " + session.zip.ErrorMessage());
    const FolderItem base(args[1]);
    for (int32_t i = 1; i <= session.zip.EntryCount(); ++i) {
        auto entry = session.zip.Entry(i);
        auto destination = entry->MakeDestination(base, false);
        if (destination && destination->Exists())
            destination->Delete();
        if (!entry->Extract(destination)) {
            session.Finish(true);
            return Failed(entry->RawPath() + ": " + entry->ErrorMessage());
        }
    }
    return session.Finish(true);
}
