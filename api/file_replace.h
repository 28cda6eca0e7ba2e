// Replacing a local file whole through a temporary file beside it, for downloads and for the
// model's file synchronisation. Not installed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>

namespace norvak::oxa {

// Writes `size` bytes as the file at `path` (its folder must exist). The bytes go to a new
// file in the same folder, named ".norvak-" and six random characters (short whatever the
// length of the final name), which is flushed to the disk and only then renamed over
// `path`: after a crash `path` holds its old contents or the new ones, never an empty or
// partial file. `path` itself is never opened, so a symbolic link there is replaced, not
// followed. `mode` gives the new file's permission bits; without it the file gets 0666
// under the process's umask, as an ordinary new file does. Returns false, with `path`
// untouched and no temporary file left behind, when any step fails.
bool ReplaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                 std::optional<mode_t> mode = std::nullopt);

}  // namespace norvak::oxa
