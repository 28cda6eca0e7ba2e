// Whole local files as bytes: read with their CRC-32 for an upload, written for a download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/zel_status.h"

namespace norvak::oxa {

// Reads the file whole as raw bytes and computes their CRC-32. Fails (logged at debug
// level) when the file cannot be opened or read; the outputs are then left as they were.
ZelSt LoadFileWithCrc(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                      std::uint32_t& crc);

// Writes the bytes as the file `name` inside `folder` (created or replaced) through
// ReplaceFileBelow: a failure (logged at debug level) leaves no partial file; one before the
// rename keeps a previous file of that name as it was, while a failed flush of the folder after
// it leaves the new file in place. A symbolic link at that name is replaced, never followed. A name
// with folders writes into existing folders below `folder`, never through a symbolic link and never
// outside it. A file replaced keeps its read, write and execute bits (never set-user-ID or
// set-group-ID) and its owner and group as far as the process may set them.
ZelSt SaveFileBytes(const std::filesystem::path& folder, const std::filesystem::path& name,
                    const std::vector<std::uint8_t>& bytes);

}  // namespace norvak::oxa
