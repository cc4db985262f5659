#include "textfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "hex.hpp"
#include "oserror.hpp"
#include "utf8.hpp"

namespace trelvix {

bool valid_utf8(const char* s, std::size_t n) { return !utf8_fault(std::string_view(s, n)); }

// Larger than any project, mapping or colour table. A device, a pipe or a
// huge file would otherwise hold the window that asked (the call runs in it).
constexpr off_t kMaxText = off_t{64} << 20;

Result<std::string> read_text_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error{os_error_text(errno)};
  struct stat st{};
  std::string refused;
  if (::fstat(fd, &st) != 0) refused = os_error_text(errno);
  else if (S_ISDIR(st.st_mode)) refused = os_error_text(EISDIR);
  else if (!S_ISREG(st.st_mode)) refused = "not a regular file";
  else if (st.st_size > kMaxText) refused = "file too large (over 64 MiB)";
  if (!refused.empty()) {
    ::close(fd);
    return Error{refused};
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error{os_error_text(e)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > static_cast<std::size_t>(kMaxText)) {
      ::close(fd);
      return Error{"file too large (over 64 MiB)"};
    }
  }
  ::close(fd);
  if (!valid_utf8(out.data(), out.size())) return Error{"stream did not contain valid UTF-8"};
  return out;
}

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Empties the file and writes it where it is: same inode, owner and mode.
// Opened without blocking so a pipe nobody reads fails instead of hanging.
Result<bool> write_in_place(const std::string& path, const std::string& contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return Error{os_error_text(errno)};
  int err = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
  if (!err && !write_all(fd, contents.data(), contents.size())) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return Error{os_error_text(err)};
  return true;
}

// A new, empty file beside `path`, named so that it cannot clash. A new
// target's temporary file gets 0666 through the umask, as a direct create would.
int create_beside(const std::string& dir, const std::string& base, mode_t mode, std::string& name) {
  for (int tries = 0; tries < 16; ++tries) {
    auto suffix = random_hex(6);
    if (!suffix) return -1;
    name = dir + "/." + base + "." + *suffix;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Result<bool> write_text_file(const std::string& given, const std::string& contents) {
  // Write through a symlink to the file it names, as an in-place write would.
  std::string path = given;
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Error{os_error_text(EISDIR)};
    // Devices, pipes and files with other names keep their identity.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return write_in_place(path, contents);
    if (::access(path.c_str(), W_OK) != 0) return Error{os_error_text(errno)};
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real)) path = real;
  }
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string name;
  int fd = create_beside(dir, base, exists ? 0600 : 0666, name);
  // The folder takes no new entry (or is missing): write where the file is,
  // which also gives the right error when it cannot be written at all.
  if (fd < 0) return write_in_place(path, contents);
  if (exists) {
    // The new file must carry the old one's owner and mode; when we cannot
    // give it the owner, replacing the file would change it: write in place.
    struct stat mine{};
    bool owned = ::fstat(fd, &mine) == 0;
    if (owned && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
      owned = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    if (!owned || ::fchmod(fd, st.st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(name.c_str());
      return write_in_place(path, contents);
    }
  }
  int err = 0;
  if (!write_all(fd, contents.data(), contents.size())) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(name.c_str());
    return Error{os_error_text(err)};
  }
  if (::rename(name.c_str(), path.c_str()) != 0) {
    // Allowed to write the file but not to replace it (a sticky folder).
    ::unlink(name.c_str());
    return write_in_place(path, contents);
  }
  return true;
}

void add_text_commands(Dispatcher& d) {
  d.add({"read_text", false, [](const Call& c) -> Outcome {
           auto path = Args(c).text("path");
           if (!path) return fail(path.error());
           auto r = read_text_file(*path);
           if (!r) return fail(r.error());
           return Json(std::move(*r));
         }});
  d.add({"write_text", false, [](const Call& c) -> Outcome {
           Args a(c);
           auto path = a.text("path");
           if (!path) return fail(path.error());
           auto contents = a.text("contents");
           if (!contents) return fail(contents.error());
           auto r = write_text_file(*path, *contents);
           if (!r) return fail(r.error());
           return done();
         }});
}

}  // namespace trelvix
