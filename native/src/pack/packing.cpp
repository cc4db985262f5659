/*
 * Tells which paths are regular files and copies a list of media into one folder, choosing a name
 * for each copy. pack_media takes a base name from copy_name and counts upwards until the name is
 * new to this pack and is either free on disk or held by an identical file. Packing again into the
 * same destination can therefore reuse earlier copies.
 */
#include "packing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "filecopy.hpp"
#include "lib/oserror.hpp"
#include "lib/utf8.hpp"
#include "names.hpp"

namespace trelvix::pack {

namespace {

// Fills st on success; pack_media hands it on to same_file.
bool regular_file(const std::string& path, struct stat& st) {
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// For "clip" and ".mp4", n = 1 gives "clip.mp4" and n = 2 gives "clip (2).mp4".
std::string numbered(const std::string& stem, const std::string& suffix, unsigned n) {
  if (n < 2) return stem + suffix;
  return stem + " (" + std::to_string(n) + ")" + suffix;
}

}  // namespace

std::vector<bool> files_exist(const std::vector<std::string>& files) {
  std::vector<bool> out;
  out.reserve(files.size());
  struct stat st{};
  for (const auto& f : files) out.push_back(regular_file(f, st));
  return out;
}

std::pair<std::string, std::string> copy_name(std::string_view path) {
  std::string_view last = last_component(path);
  if (last.empty()) return {"archivo", ""};
  NameParts parts = split_name(last);
  std::string stem = utf8_fault(parts.stem) ? "archivo" : std::string(parts.stem);
  std::string suffix;
  // An empty extension still adds the dot, so "clip." keeps it; one that is not UTF-8 is dropped
  // whole.
  if (parts.extension && !utf8_fault(*parts.extension)) suffix = "." + std::string(*parts.extension);
  return {stem, suffix};
}

Result<std::vector<std::string>> pack_media(const std::vector<std::string>& files, const std::string& dest) {
  const std::string target = join_path(dest, "medios");
  if (has_nul(target)) return Error{os_error_text(EINVAL)};
  if (int e = make_dirs(target)) return Error{os_error_text(e)};

  // Names handed out by this pack, folded: clip.mp4 and Clip.MP4 must stay two
  // files when the packed folder is carried to a filesystem that ignores case.
  std::set<std::string> used;
  std::vector<std::string> answers;
  answers.reserve(files.size());
  for (const auto& file : files) {
    struct stat st{};
    if (!regular_file(file, st)) {
      answers.emplace_back();
      continue;
    }
    auto [stem, suffix] = copy_name(file);
    for (unsigned n = 1;; ++n) {
      std::string candidate = numbered(stem, suffix, n);
      // Names already given out in this pack are skipped before looking at the disk, so a file
      // listed twice gets a second, numbered copy. copy_name yields valid UTF-8, as unicode_lower
      // requires.
      if (!used.insert(unicode_lower(candidate)).second) continue;
      std::string dst = join_path(target, candidate);
      struct stat taken{};
      // lstat does not follow links, so a dangling link also counts as a taken name.
      if (::lstat(dst.c_str(), &taken) != 0) {
        int e = copy_new_file(file, dst);
        if (e == 0) {
          answers.push_back("medios/" + candidate);
          break;
        }
        if (e != EEXIST) return Error{os_error_text(e)};
        // Another pack took the name meanwhile: compare with what it holds.
      }
      // A name held by different content is left alone and the next number is tried.
      if (same_file(file, st, dst)) {
        answers.push_back("medios/" + candidate);
        break;
      }
    }
  }
  return answers;
}

}  // namespace trelvix::pack
