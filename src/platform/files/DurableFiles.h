#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

// Syncing, renaming, copying and moving files so that what a caller reports done is on disk and
// survives a crash or a power cut: data are synced before the name that points at them, and a
// folder is synced after a name was put into it or taken out. Each call answers 0 when done, else
// the system's error number.
namespace qvfiles {

// What a durable write came to: error 0 when done, else the system's error number and the step
// that failed, as a message names it before the path ("writing", "syncing", "naming", "syncing the
// folder of" and the like).
struct WriteOutcome {
    int error = 0;
    const char *step = "";
};

// The failed step, the path and the system's reason, as "syncing /a/b: Input/output error".
std::string Describe(const WriteOutcome &outcome, const std::filesystem::path &path);

// Syncs a file's or a folder's data and metadata (fsync).
int SyncItem(const std::filesystem::path &path);
// Syncs the folder that holds path, so that a name just put there or taken away stays so.
int SyncFolderOf(const std::filesystem::path &path);
// Syncs the data of the open file in place (fdatasync); the step is "syncing" when it fails.
WriteOutcome SyncData(int fd);
// Syncs every file and folder of the file system that holds path (syncfs): one call for a whole
// tree just written, where syncing each file would wait for the disk once per file.
int SyncFileSystem(const std::filesystem::path &path);

// Renames from to `to` unless an item is at `to` (EEXIST or ENOTEMPTY then). Syncs nothing.
int RenameNoReplace(const std::filesystem::path &from, const std::filesystem::path &to);

// Copies the whole of the open file from into the open, empty file to: by sharing extents where the
// file system can, else in the kernel, else by reading and writing. ECANCELED when stop, if given,
// is set between two pieces.
int CopyContents(int from, int to, const std::atomic_bool *stop = nullptr);

// Writes bytes as the regular file at path with the permissions mode: into a new file beside it
// that is synced (fdatasync) before it takes the name, after which the folder is synced. An item at
// path is replaced in one step, a link included, never followed; a failure before the name is given
// leaves it as it was and no temporary file behind.
WriteOutcome WriteFileDurably(const std::filesystem::path &path, std::string_view bytes,
                              mode_t mode = S_IRUSR | S_IWUSR);

// Makes the folder at path and any missing folder above it, then syncs each folder it made and the
// folder that holds the outermost one, so that none of their names is lost while anything in them
// is relied on. A folder already there is left as it is. When a sync fails, the folders made are
// removed again (when still empty), so that the next try makes and syncs them anew.
WriteOutcome MakeFoldersDurably(const std::filesystem::path &path);

// What a move came to: error 0 when done, else the system's error number. folderUnsynced when the
// file had its new name, or had lost its old one, and only a folder's sync after that failed: the
// move is made, but lasts a power cut only once both folders are synced again.
struct MoveOutcome {
    int error = 0;
    bool folderUnsynced = false;
};

// Moves the regular file from to `to` and syncs both folders. On one file system that is a rename;
// across file systems `to` is written as a copy synced to disk before it takes the name, and only
// then is from removed. A move cut short (a crash, a power cut that kept both names) may have left
// both: a regular file at `to` with the same bytes as from is taken as the move done, its folder
// synced again, from removed and its folder synced. Anything else at `to` refuses the move (EEXIST)
// on one file system, and is replaced across file systems. Until from is gone it stays whole where
// it was; an error after `to` took its name (from could not be removed) leaves both, and the same
// call finishes the move later.
MoveOutcome MoveFile(const std::filesystem::path &from, const std::filesystem::path &to,
                     const std::atomic_bool &stop);

} // namespace qvfiles
