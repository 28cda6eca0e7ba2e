// Durable local writes, for downloads and for the model's file synchronisation: replacing a
// file whole through a temporary file beside it, and creating the folders a download goes
// into. Not installed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace norvak::oxa {

// Writes `size` bytes as the file at `path` (its folder must exist). The bytes go to a new
// file in the same folder, named ".norvak-" and six random characters (short whatever the
// length of the final name), which is flushed to the disk and only then renamed over
// `path`; the folder is flushed after the rename, so a file reported as written survives a
// power loss as long as its folder does (CreateFolders flushes each folder it makes into its
// parent; a folder the process may not read cannot be flushed, and is not), and after a
// crash `path` holds its old contents or the new ones, never an empty or partial file. `path`
// itself is never opened, so a symbolic link there is replaced, not followed. `mode` gives the new
// file's permission bits; without it the file takes the permission bits (rwx for user, group,
// others) of the regular file it replaces, and a new file (or one replacing a link) gets 0666 under
// the process's umask, as an ordinary new file does. A regular file replaced also hands on its
// owner and group as far as the process may set them (a process that may not give a file away
// keeps the group when it is one of its own; otherwise the file is the process's, silently). A
// set-user-ID bit in `mode` is kept only where the replaced file has it and the new file has
// that file's owner, a set-group-ID bit likewise with its group, as the kernel clears them on a
// change of owner; a new file gets neither. The bits are set once the owner is settled, so the
// file is never set-ID for a user or group it does not end with, not even for a moment.
// Returns false when any step fails: before the rename `path` is left untouched and no temporary
// file is left behind; a failure to flush the folder comes after the rename, so the new contents
// are then in place but may not survive a power loss. A cancellation of the calling thread
// (pthread_cancel) acts only after the call, so none of these functions is ever cut half-way.
bool ReplaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                 std::optional<mode_t> mode = std::nullopt);

// True when `name` can only lead below a folder: not empty, not absolute, no ".." component,
// no NUL (the system calls would end the name there).
bool StaysBelow(const std::filesystem::path& name);

// ReplaceFile of the file `name` inside `folder`, where `name` is a relative path that may
// hold folders below `folder`. Those folders must exist already and are never reached
// through a symbolic link, so the file is written inside `folder` whatever was planted
// there; a name that does not stay below `folder` or that ends in a separator is refused.
bool ReplaceFileBelow(const std::filesystem::path& folder, const std::filesystem::path& name,
                      const void* data, std::size_t size);

// Creates the folder `dir` and every missing folder above it, as
// std::filesystem::create_directories does and with its errors, then flushes the parent of each
// folder it created, so that a folder made for a download survives a power loss as the files
// written into it do. A file system that cannot flush folders at all (EINVAL) counts as
// flushed, and a parent that the process may not read, which cannot be flushed, is left as
// ReplaceFile leaves such a folder. A failing flush throws std::filesystem::filesystem_error
// naming that parent, with the failure's error code. A call that throws removes again the
// folders it created (each one still empty; a folder that is not is kept), so that a later call
// creates and flushes them anew instead of finding them present.
void CreateFolders(const std::filesystem::path& dir);

}  // namespace norvak::oxa
