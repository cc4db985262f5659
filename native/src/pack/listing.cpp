#include "listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <numeric>

#include "lib/oserror.hpp"
#include "lib/utf8.hpp"
#include "names.hpp"

namespace trelvix::pack {

namespace {

constexpr std::array<std::string_view, 11> kMediaExtensions = {"mp4", "mov", "m4v", "ogv",  "webm", "png",
                                                                "jpg", "jpeg", "gif", "bmp", "webp"};

struct Entry {
  std::string path;
  std::string key;  // lower-cased name: the sort key
};

// Stable, so names that fold alike keep the order the system listed them in.
// Every entry shares the folder part, and "/" ends any case context (final
// sigma), so ordering by the lower-cased name orders the lower-cased paths.
std::vector<std::string> sorted(std::vector<Entry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.path));
  return out;
}

// Following links; an entry whose metadata cannot be read is no folder.
bool is_folder(int dirfd, const dirent* e) {
  if (e->d_type == DT_REG || e->d_type == DT_FIFO || e->d_type == DT_CHR || e->d_type == DT_BLK ||
      e->d_type == DT_SOCK)
    return false;
  struct stat st{};
  return ::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool media_name(std::string_view name) {
  auto ext = split_name(name).extension;
  if (!ext || ext->empty() || utf8_fault(*ext)) return false;
  std::string lower = unicode_lower(*ext);
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), lower) != kMediaExtensions.end();
}

Result<Listing> list_media(const std::string& dir) {
  if (has_nul(dir)) return Error{os_error_text(EINVAL)};
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return Error{os_error_text(e)};
  }
  std::vector<Entry> folders, files;
  // A read error ends the listing with what was read so far.
  while (const dirent* e = ::readdir(d)) {
    std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    const bool folder = raw[0] != '.' && is_folder(fd, e);
    if (!folder && !media_name(raw)) continue;
    std::string name = utf8_lossy(raw);
    Entry entry{join_path(dir, name), unicode_lower(name)};
    (folder ? folders : files).push_back(std::move(entry));
  }
  ::closedir(d);
  return Listing{sorted(std::move(folders)), sorted(std::move(files))};
}

}  // namespace trelvix::pack
