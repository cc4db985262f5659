// Temp folders and whole-file reads and writes for the native tests.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace trelvixtest {

namespace fs = std::filesystem;

// A fresh folder /tmp/trelvix-<tag>-XXXXXX, removed with all it holds at the
// end, also what a test left without permissions.
struct TempDir {
  fs::path p;
  explicit TempDir(const std::string& tag) {
    std::string t = "/tmp/trelvix-" + tag + "-XXXXXX";
    p = ::mkdtemp(t.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Each folder is opened again before the walk goes into it.
    fs::permissions(p, fs::perms::owner_all, ec);
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, ec);
    fs::remove_all(p, ec);
  }
  std::string operator/(const std::string& rel) const { return (p / rel).string(); }
};

// Writes `bytes` at `path`, its folders made as needed; `exec` makes it a
// program anyone may run.
inline void put(const std::string& path, const std::string& bytes, bool exec = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  if (exec) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace trelvixtest
