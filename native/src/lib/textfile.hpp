// The two text-file commands, read_text and write_text.
#pragma once
#include <string>

#include "dispatch.hpp"

namespace trelvix {

Result<std::string> read_text_file(const std::string& path);
// Writes an ordinary file through a temporary file in the same folder, given
// the target's owner and mode and renamed over it, so a failed save never
// destroys the previous file. Writes in place (same inode, owner and mode)
// when the target is not a regular file, has other names, or cannot be
// replaced (the folder takes no new entry, the owner cannot be kept).
Result<bool> write_text_file(const std::string& path, const std::string& contents);

bool valid_utf8(const char* p, std::size_t n);

void add_text_commands(Dispatcher& d);

}  // namespace trelvix
