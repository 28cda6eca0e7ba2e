// Reading and replacing a user's file whole, for the model's file synchronisation. Not
// installed.
#pragma once

#include <string>

namespace norvak::oxa {

// Writes `contents` to a new file in the same folder as `path` and renames it over `path`,
// so the file holds either its old contents or the new ones, never a part. A symbolic link
// is followed to its target; an existing file's permission bits are kept, and its owner and
// group as far as the process may set them (its set-user-ID and set-group-ID bits only with the
// owner and the group they were set for). Returns false when any step fails: before the
// rename with `path` untouched and no temporary left behind; when only the flush of the folder
// after the rename fails, with the new contents in place.
bool ReplaceFileContents(const std::string& path, const std::string& contents);

// The bytes of the regular file at `path` (a symbolic link followed), unchanged; false when
// it cannot be read, a folder or an empty path included.
bool ReadFileContents(const std::string& path, std::string& contents);

}  // namespace norvak::oxa
