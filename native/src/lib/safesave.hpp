// Writing files so that a failed write never costs what the file held before.
#pragma once
#include <string>
#include <string_view>

#include "result.hpp"

namespace trelvix {

// Replaces the contents of the file at `path` with `bytes` (a missing file is
// made; no folder is). An ordinary file is replaced through a temporary file
// beside it, given the old owner and mode and renamed over it. A file with
// other names, a device or a pipe keeps its identity and is written where it
// is, and so is a file whose owner cannot be kept or whose folder refuses the
// rename: room for the new length is made first, the old bytes are put back
// when the write still fails, and the length is cut last. Where no temporary
// file can be made beside it (a full disk, no free inode, a folder that takes
// no new entry), the save is refused with the system's error and the file is
// left as it was. Nothing temporary is left behind.
Result<bool> save_file(const std::string& path, std::string_view bytes);

// Adds `bytes` at the end of the file at `path` (made when missing). Room is
// made first; a write that still fails cuts the file back to its old length.
Result<bool> append_file(const std::string& path, std::string_view bytes);

// The text a failed save reports for a write that took no bytes.
inline constexpr const char* kShortWrite = "failed to write whole buffer";

}  // namespace trelvix
