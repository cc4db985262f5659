/*
 * Works out folder names from the environment and the running executable's path, creating none of
 * them. program_dir() answers "." when the path cannot be read, and resource_folders() then skips
 * the folders derived from it. The form without arguments passes on that answer and the
 * compiled-in folder.
 */
#include "paths.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#ifndef TRELVIX_RESOURCE_DIR
#define TRELVIX_RESOURCE_DIR ""
#endif

namespace trelvix {

std::string app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // An unset, empty or relative value falls through to HOME.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/com.trelvix.app";
}

std::string program_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink adds no terminator, so n alone sets the length.
  std::string p(buf, static_cast<std::size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::vector<std::string> resource_folders(const std::string& program_folder, const std::string& built_in) {
  std::vector<std::string> out;
  if (program_folder != ".") {
    namespace fs = std::filesystem;
    // For /usr/bin this tests /usr/lib/trelvix; a failed test counts as not installed.
    const fs::path installed = fs::path(program_folder).parent_path() / kInstalledResources;
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return {installed.string()};
  }
  if (!built_in.empty()) out.push_back(built_in);
  if (program_folder != ".") {
    out.push_back(program_folder);
    out.push_back(program_folder + "/resources");
  }
  return out;
}

std::vector<std::string> resource_folders() { return resource_folders(program_dir(), TRELVIX_RESOURCE_DIR); }

}  // namespace trelvix
