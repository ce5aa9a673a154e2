#pragma once

#include "platform/files/FileDescriptor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

// The next version of an archive, written as a file in a temporary folder beside the archive and
// renamed over it only when whole and on disk, as other zip tools do: a failure or a kill at any
// moment leaves the old archive or the new one, whole. Every signal that ends the tool and can be
// caught removes the temporary folder first; SIGPIPE and SIGXFSZ are ignored, so that a closed
// stderr loses no work and a file-size limit fails the write. Only a SIGKILL leaves it behind.
// An archive reached through a symbolic link is edited where the link leads, the link kept; the
// new archive keeps the old one's owner and group where the system allows.
class ArchiveReplacement {
public:
    // The name of every temporary folder, followed by six characters, and its fnmatch pattern.
    static constexpr const char *kWorkingFolderName = ".qvzip-";
    static constexpr const char *kWorkingFolderPattern = ".qvzip-??????";

    ArchiveReplacement() = default;
    ArchiveReplacement(const ArchiveReplacement &) = delete;
    ArchiveReplacement &operator=(const ArchiveReplacement &) = delete;
    // Removes the temporary folder with the working file unless it was committed.
    ~ArchiveReplacement();

    // Finds the file to replace for `archive` and opens it when it exists, else, when `mayCreate`,
    // notes that the archive is new. False with a text naming the archive.
    bool Begin(const std::filesystem::path &archive, bool mayCreate, std::string &error);
    // Makes the working file after Begin: a copy of the archive with its permissions when it
    // exists, else a name where the zip library creates the new archive. False with a text naming
    // the archive.
    bool MakeWorkingFile(std::string &error);
    const std::filesystem::path &WorkingFile() const { return working_; }
    // The temporary folder holding the working file; empty before `Begin`.
    const std::filesystem::path &WorkingFolder() const { return folder_; }
    // The file that is replaced: the archive, or where the link at its name leads.
    const std::filesystem::path &Target() const { return target_; }
    // Whether the archive existed, and is replaced rather than created.
    bool Replaces() const { return replaces_; }
    // How far a commit got.
    enum class Committed {
        // The archive is as it was.
        No,
        // The new archive is in place, but its folder could not be flushed to disk: a power cut may
        // still bring the old one back.
        NotOnDisk,
        Yes,
    };
    // Gives the closed working file the archive's mode again, flushes it to disk, renames it over the
    // archive (to a new archive's name only while that is still free), removes the emptied
    // temporary folder and flushes the folder. A text naming the archive in `error` unless it
    // committed with Yes.
    Committed Commit(std::string &error);
    // After a commit, the text saying that the emptied temporary folder could not be removed and
    // is left; "" when it was removed.
    const std::string &LeftBehind() const { return leftBehind_; }

private:
    void RemoveEmptiedFolder();

    std::filesystem::path archive_;
    std::filesystem::path target_;
    std::filesystem::path folder_;
    std::filesystem::path working_;
    // The mode the new archive gets: the old one's, less what an owner or group change drops.
    mode_t mode_ = 0;
    // The archive that is replaced, open from Begin on.
    std::optional<qvfiles::FileDescriptor> source_;
    bool replaces_ = false;
    bool committed_ = false;
    std::string leftBehind_;
};
