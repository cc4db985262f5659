// The two text-file commands, read_text and write_text.
#pragma once
#include <string>

#include "dispatch.hpp"

namespace trelvix {

Result<std::string> read_text_file(const std::string& path);
// Writes the file through the safe save (safesave.hpp): a failed write
// leaves the previous file as it was.
Result<bool> write_text_file(const std::string& path, const std::string& contents);

bool valid_utf8(const char* p, std::size_t n);

void add_text_commands(Dispatcher& d);

}  // namespace trelvix
