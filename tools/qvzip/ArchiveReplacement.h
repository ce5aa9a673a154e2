#pragma once

#include <filesystem>
#include <string>

// The next version of an archive, written as a file in a temporary folder beside the archive and
// renamed over it only when whole and on disk, as other zip tools do: a failure or a kill at any
// moment leaves the old archive or the new one, whole. An interrupting signal (SIGINT, SIGTERM,
// SIGHUP) removes the temporary folder before the tool ends; a SIGKILL leaves it behind.
class ArchiveReplacement {
public:
    ArchiveReplacement() = default;
    ArchiveReplacement(const ArchiveReplacement &) = delete;
    ArchiveReplacement &operator=(const ArchiveReplacement &) = delete;
    // Removes the temporary folder with the working file unless it was committed.
    ~ArchiveReplacement();

    // Makes the working file for `archive`: a copy of it with its permissions when it exists,
    // else, when `mayCreate`, a name where the zip library creates the new archive. False with a
    // text naming the archive.
    bool Begin(const std::filesystem::path &archive, bool mayCreate, std::string &error);
    const std::filesystem::path &WorkingFile() const { return working_; }
    // The temporary folder holding the working file; empty before `Begin`.
    const std::filesystem::path &WorkingFolder() const { return folder_; }
    // Flushes the closed working file to disk, renames it over the archive (to a new archive's
    // name only while that is still free) and flushes the folder. False with a text naming the
    // archive, which is then as it was.
    bool Commit(std::string &error);

private:
    std::filesystem::path archive_;
    std::filesystem::path folder_;
    std::filesystem::path working_;
    bool replaces_ = false;
    bool committed_ = false;
};
