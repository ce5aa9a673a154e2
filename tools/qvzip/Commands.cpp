#include "Commands.h"

#include "AddReport.h"
#include "ArchiveReplacement.h"
#include "ProgressBar.h"
#include "StandardStreams.h"

#include "zip/archive/PrintableText.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using qvfiles::FolderItem;
using qvzip::PrintableText;
using qvzip::ZipArchive;

namespace {

constexpr int kUsageError = 2;
// The new archive is in place, but not known to be on disk.
constexpr int kWrittenNotOnDisk = 3;

// Every name from an archive or the file system in a message is shown as list shows it (see
// PrintableText): it reaches the terminal as text, never as control characters, and whole.
int Failed(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// Whether anything, a dangling link included, is at the path; false when that cannot be known
// (opening it then tells why).
bool Exists(const std::string &path) {
    std::error_code unknown;
    return fs::exists(fs::symlink_status(path, unknown));
}

// How a command uses its archive: reads it, changes an existing one, or changes or creates one.
enum class Access { Read, Edit, EditOrCreate };

// The text of an archive's last failure, with the system's reason when the archive file itself
// failed.
std::string ReasonOf(const ZipArchive &zip) {
    const int system = zip.SystemError();
    return system == 0 ? zip.ErrorMessage() : zip.ErrorMessage() + ": " + std::strerror(system);
}

// An edit of the open archive: "" when it was made, else the text of its failure.
using Edit = std::function<std::string(ZipArchive &)>;

// Opens the archive with UTF-8 names, as the server does; a progress bar on a terminal. A change
// is made to a working copy that replaces the archive only when the whole command succeeded, so
// a failed or interrupted command leaves the archive as it was. An edit is tried on the archive
// as it is first, so that what refuses it does so before the copy is made.
class Session {
    // Declared before the archive, so that they outlive its closing by the destructor.
    std::string path_;
    Access access_;
    ArchiveReplacement replacement_;
    std::unique_ptr<ProgressBar> bar_;

public:
    Session(std::string path, Access access, bool progress) : path_(std::move(path)), access_(access) {
        if (progress && ::isatty(STDERR_FILENO)) {
            bar_ = std::make_unique<ProgressBar>();
            zip.SetProgressMonitor(bar_.get());
        }
    }
    // False with a text naming the archive, or the failure of the `trial` edit, in `error`.
    bool Open(std::string &error, const Edit &trial = nullptr) {
        std::string file = path_;
        if (access_ != Access::Read) {
            if (!replacement_.Begin(path_, access_ == Access::EditOrCreate, error) ||
                (replacement_.Replaces() && Refuses(trial, error)) || !replacement_.MakeWorkingFile(error))
                return false;
            file = replacement_.WorkingFile();
        }
        if (zip.Open(FolderItem(file), access_ != Access::Read, ZipArchive::EncodedAsUnicode())) {
            if (access_ != Access::Read) {
                zip.PassOverAsThisArchive(replacement_.Target());
                zip.PassOverAsThisArchive(replacement_.WorkingFolder());
                zip.PassOverWorkingFolders(ArchiveReplacement::kWorkingFolderPattern);
            }
            return true;
        }
        error = PrintableText(path_) + ": " + Reason();
        return false;
    }
    std::string Reason() const { return ReasonOf(zip); }
    // Opens the archive, tries the edit on it as it is, then makes it on the working copy and puts
    // that in place; the exit status.
    int Run(const Edit &edit) {
        std::string error;
        if (!Open(error, edit))
            return Failed(error);
        const std::string failure = edit(zip);
        return failure.empty() ? Finish() : Abandon(failure);
    }
    // Closes the archive after a command's work succeeded and puts a changed one in place; the exit
    // status, with the error text naming the archive when anything failed. A failed command's
    // changes are dropped with the working copy. An archive whose file failed is never put in place.
    int Finish() {
        if (zip.SystemError() != 0)
            return Abandon(PrintableText(path_) + ": " + Reason());
        const bool closed = zip.Close();
        bar_.reset();
        if (!closed || zip.SystemError() != 0)
            return Failed(PrintableText(path_) + ": " + Reason());
        if (access_ == Access::Read)
            return 0;
        std::string error;
        const auto committed = replacement_.Commit(error);
        if (!replacement_.LeftBehind().empty())
            std::fprintf(stderr, "%s\n", replacement_.LeftBehind().c_str());
        if (committed == ArchiveReplacement::Committed::No)
            return Failed(error);
        if (committed == ArchiveReplacement::Committed::NotOnDisk) {
            Failed(error);
            return kWrittenNotOnDisk;
        }
        return 0;
    }
    // Closes the archive and drops its changes; the exit status with `text`.
    int Abandon(const std::string &text) {
        Discard();
        return Failed(text);
    }
    // Closes the archive and drops its changes.
    void Discard() {
        zip.Close();
        bar_.reset();
    }
    // The temporary folder of a changing command; empty for reading.
    const fs::path &WorkingFolder() const { return replacement_.WorkingFolder(); }
    // Whether a changing command works on an archive that existed.
    bool Replaces() const { return replacement_.Replaces(); }
    // The file a changing command replaces: the archive, or where a link at its name leads.
    const fs::path &Target() const { return replacement_.Target(); }
    ZipArchive zip;

private:
    // Whether the archive as it is refuses the change: it cannot be read, this library cannot write
    // it back, the `trial` edit fails on it or leaves a directory that cannot be written; the text
    // in `error`.
    bool Refuses(const Edit &trial, std::string &error) const {
        error.clear();
        ZipArchive current;
        if (!current.OpenForTrial(FolderItem(replacement_.Target()), ZipArchive::EncodedAsUnicode()))
            error = PrintableText(path_) + ": " + ReasonOf(current);
        else if (trial)
            error = trial(current);
        if (error.empty() && !current.Close())
            error = PrintableText(path_) + ": " + ReasonOf(current);
        return !error.empty();
    }
};

// Opens the archive of a command; the exit status when that failed.
std::optional<int> OpenFailed(Session &session) {
    std::string error;
    if (session.Open(error))
        return std::nullopt;
    return Failed(error);
}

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

// ".", ".." and "/" name a folder by its place, not by a name: what is in it is named below it.
bool HasNoNameOfItsOwn(const FolderItem &item) {
    const std::string name = item.Name();
    return name.empty() || name == "." || name == "..";
}

// Adds each path at the top level, a folder with its contents. An item that cannot be stored is
// reported and passed over; false only when adding had to stop, as it does when the archive file
// cannot be written.
bool AddPaths(ZipArchive &zip, const std::vector<std::string> &paths, int32_t mode, const fs::path &archive,
              AddReport &report) {
    for (const auto &path : paths) {
        const FolderItem item = ItemOf(path);
        report.Adding(path);
        std::error_code error;
        if (fs::equivalent(item.Path(), archive, error)) {
            report.Skipped(path, "not added: it is the archive being written");
            continue;
        }
        if (item.IsFolder() && HasNoNameOfItsOwn(item)) {
            if (!zip.AddFolderContents(item, "", mode, false))
                return false;
            continue;
        }
        if (zip.AddItemToRoot(item, mode) <= 0) {
            if (zip.SystemError() != 0)
                return false;
            report.Failed(path, zip.ErrorMessage());
            continue;
        }
        if (item.IsFolder() && !zip.AddFolderContents(item, ZipArchive::CleanName(item.Name()), mode, false))
            return false;
    }
    return true;
}

// Why adding stopped, naming the archive: a write to the archive file that failed, named with
// the item being stored (which is not at fault), or the library's text.
std::string AddingStopped(const std::string &archive, const ZipArchive &zip, const std::string &item) {
    if (zip.SystemError() == 0 || item.empty())
        return PrintableText(archive) + ": " + ReasonOf(zip);
    return PrintableText(archive) + ": writing the archive failed while adding " + PrintableText(item) +
           ": " + std::strerror(zip.SystemError());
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
            return Failed(PrintableText(path) + ": no such file or folder");
    }
    if (create && Exists(archive))
        return Failed(PrintableText(archive) + ": exists already");
    Session session(archive, Access::EditOrCreate, true);
    if (const auto failed = OpenFailed(session))
        return *failed;
    AddReport report(session.zip.ProgressMonitor(), {session.WorkingFolder(), session.Target().filename()});
    session.zip.SetProgressMonitor(&report);
    const int32_t entriesBefore = session.zip.EntryCount();
    bool added = AddPaths(session.zip, paths, options.mode, archive, report);
    if (added && options.comment)
        added = session.zip.SetComment(*options.comment);
    if (!added)
        return session.Abandon(AddingStopped(archive, session.zip, report.InHand()));
    // An archive that none of the items got into stays as it was, byte for byte: a new one is not
    // made, and an existing one keeps what only its writer wrote (padding, ZIP64 records).
    if (session.zip.EntryCount() == entriesBefore) {
        session.Discard();
        return report.Finish();
    }
    const int status = session.Finish();
    return status != 0 ? status : report.Finish();
}

std::shared_ptr<qvzip::ZipEntry> FindEntry(const ZipArchive &zip, const std::string &name, int32_t &index) {
    for (index = 1; index <= zip.EntryCount(); ++index)
        if (zip.Entry(index)->RawPath() == name)
            return zip.Entry(index);
    return nullptr;
}

// Removes every entry of the name: an archive may hold several, as Python's zipfile writes them.
// How many were removed, or -1 when a removal failed.
int32_t RemoveEntriesNamed(ZipArchive &zip, const std::string &name) {
    int32_t removed = 0;
    for (int32_t index = zip.EntryCount(); index >= 1; --index) {
        if (zip.Entry(index)->RawPath() != name)
            continue;
        if (!zip.RemoveEntry(index))
            return -1;
        ++removed;
    }
    return removed;
}

// The text of a listing whose output failed with the system's error `error`.
std::string ListingFailed(const std::string &archive, int error) {
    return PrintableText(archive) + ": writing the listing failed: " + std::strerror(error);
}

std::string DateText(const std::optional<qvzip::DosDateTime> &when) {
    if (!when)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when->year, when->month, when->day,
                  when->hour, when->minute, when->second);
    return text;
}

// A type or creator of four zero bytes is none, as for an entry without the record.
std::string MacCodeText(const std::string &code) {
    return code.find_first_not_of('\0') == std::string::npos ? "-" : PrintableText(code);
}

// The destinations that an extraction's entries have written, each with the name of the entry
// that wrote it.
class WrittenPaths {
public:
    // Why the entry may not be extracted to `destination`, or "" after noting it: a second entry
    // of a path would replace what the first left there.
    std::string Refusal(const std::string &name, const std::optional<FolderItem> &destination) {
        if (!names_.insert(name).second)
            return "the archive holds a second entry of this name";
        if (!destination)
            return "";
        const auto [earlier, first] = paths_.emplace(destination->Path(), name);
        return first ? ""
                     : "an earlier entry, \"" + PrintableText(earlier->second) + "\", leads to the same path";
    }
    // Notes the path of the entry's file after a Mac name renamed it.
    void Extracted(const std::string &name, const fs::path &file) {
        if (!file.empty())
            paths_.emplace(file, name);
    }

private:
    std::set<std::string> names_;
    std::map<fs::path, std::string> paths_;
};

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
    // A name given twice is one name: its entries are gone after the first.
    std::vector<std::string> names;
    std::set<std::string> given;
    for (auto name = args.begin() + 1; name != args.end(); ++name)
        if (given.insert(*name).second)
            names.push_back(*name);
    Session session(args[0], Access::Edit, false);
    return session.Run([&names](ZipArchive &zip) {
        for (const auto &name : names) {
            const int32_t removed = RemoveEntriesNamed(zip, name);
            if (removed < 0)
                return ReasonOf(zip);
            if (removed == 0)
                return PrintableText(name) + ": no such entry";
        }
        return std::string();
    });
}

int Duplicate(const std::vector<std::string> &args) {
    if (args.size() != 3)
        return kUsageError;
    Session session(args[0], Access::Edit, false);
    return session.Run([&args](ZipArchive &zip) {
        int32_t index = 0;
        const auto entry = FindEntry(zip, args[1], index);
        if (!entry)
            return PrintableText(args[1]) + ": no such entry";
        if (zip.AddFakeDuplicate(entry, args[2], std::nullopt, nullptr) > 0)
            return std::string();
        // The archive file failed while the entry was read; a refusal speaks for itself.
        return zip.SystemError() != 0
                   ? PrintableText(args[0]) + ": " + PrintableText(args[1]) + ": " + ReasonOf(zip)
                   : ReasonOf(zip);
    });
}

int Compact(const std::vector<std::string> &args) {
    if (args.size() != 1)
        return kUsageError;
    Session session(args[0], Access::Edit, false);
    return session.Run([&args](ZipArchive &zip) {
        return zip.Compact() ? std::string() : PrintableText(args[0]) + ": " + ReasonOf(zip);
    });
}

int Comment(const std::vector<std::string> &args) {
    if (args.size() != 2)
        return kUsageError;
    Session session(args[0], Access::Edit, false);
    return session.Run(
        [&args](ZipArchive &zip) { return zip.SetComment(args[1]) ? std::string() : ReasonOf(zip); });
}

// One line per entry: name, size, compressed size, method, date, type and creator, each shown
// on one line (see PrintableText). A listing that could not be written fails the command.
int List(const std::vector<std::string> &args) {
    if (args.size() != 1)
        return kUsageError;
    Session session(args[0], Access::Read, false);
    if (const auto failed = OpenFailed(session))
        return *failed;
    for (int32_t i = 1; i <= session.zip.EntryCount(); ++i) {
        const auto entry = session.zip.Entry(i);
        std::string type = "-", creator = "-", macName;
        entry->ExtraFieldInCentralDir()->GetTypeCreatorName(type, creator, macName);
        const uint16_t method = entry->CompressionMethod();
        const std::string methodText = method == 0   ? "stored"
                                       : method == 8 ? "deflated"
                                                     : std::to_string(method);
        const std::string line = PrintableText(entry->RawPath()) + "\t" + std::to_string(entry->Size()) +
                                 "\t" + std::to_string(entry->CompressedSize()) + "\t" + methodText + "\t" +
                                 DateText(entry->Time()) + "\t" + MacCodeText(type) + "\t" +
                                 MacCodeText(creator) + "\n";
        if (const int error = WriteToStandardOutput(line); error != 0)
            return session.Abandon(ListingFailed(args[0], error));
    }
    if (const int error = FlushStandardOutput(); error != 0)
        return session.Abandon(ListingFailed(args[0], error));
    return session.Finish();
}

// What the server's unpacking does: each entry's destination is made without following links,
// what is there is deleted, the entry extracted; the first failure stops. Unlike the server, it
// stops at an entry that leads to a path an earlier entry wrote, whatever its spelling. An entry
// whose Mac data could not be kept is named with the reason, and the command fails once the rest
// is extracted.
int Extract(const std::vector<std::string> &args) {
    if (args.size() != 2)
        return kUsageError;
    Session session(args[0], Access::Read, true);
    if (const auto failed = OpenFailed(session))
        return *failed;
    const FolderItem base(args[1]);
    WrittenPaths written;
    bool macDataLost = false;
    for (int32_t i = 1; i <= session.zip.EntryCount(); ++i) {
        auto entry = session.zip.Entry(i);
        auto destination = entry->MakeDestination(base, false);
        // Extract starts afresh; the reason why no destination could be made is kept for its text.
        const int destinationReason = entry->SystemReason();
        if (const std::string refusal = written.Refusal(entry->RawPath(), destination); !refusal.empty())
            return session.Abandon(PrintableText(entry->RawPath()) + ": " + refusal);
        if (destination && destination->Exists())
            destination->Delete();
        if (!entry->Extract(destination)) {
            const int reason = entry->SystemReason() != 0 ? entry->SystemReason() : destinationReason;
            return session.Abandon(PrintableText(entry->RawPath()) + ": " + entry->ErrorMessage() +
                                   (reason != 0 ? std::string(": ") + std::strerror(reason) : ""));
        }
        written.Extracted(entry->RawPath(), entry->ExtractedFile());
        if (!entry->MacDataLeftOut().empty()) {
            // A progress bar's line is cleared first, so the text stands on a line of its own.
            std::fprintf(stderr, "%s%s: %s\n", session.zip.ProgressMonitor() != nullptr ? "\r\033[K" : "",
                         PrintableText(entry->RawPath()).c_str(), entry->MacDataLeftOut().c_str());
            macDataLost = true;
        }
    }
    const int status = session.Finish();
    return status == 0 && macDataLost ? 1 : status;
}
