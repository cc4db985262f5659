// list_media: one folder's subfolders and playable media files.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace trelvix::pack {

struct Listing {
  std::vector<std::string> folders;
  std::vector<std::string> files;
};

// Whether a file name ends in one of the playable extensions, in any case.
bool media_name(std::string_view name);

// Full paths (folder joined with the entry's name, non-UTF-8 parts replaced
// by U+FFFD), each list sorted by its lower-cased path.
Result<Listing> list_media(const std::string& dir);

}  // namespace trelvix::pack
