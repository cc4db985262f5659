// files_exist and pack_media: which paths are files, and copying a show's
// media into one folder "medios" under unique names.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace trelvix::pack {

// True for a path whose metadata (following links) names a regular file.
std::vector<bool> files_exist(const std::vector<std::string>& files);

// The stem and suffix ("." + extension, or "") that a copy of path is named
// after; a stem that is missing or not UTF-8 becomes "archivo".
std::pair<std::string, std::string> copy_name(std::string_view path);

// One answer per input: "medios/<name>" of its copy (made now or found
// identical), or "" for an input that is not a regular file.
Result<std::vector<std::string>> pack_media(const std::vector<std::string>& files, const std::string& dest);

}  // namespace trelvix::pack
