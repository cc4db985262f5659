#include "safesave.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fd.hpp"
#include "hex.hpp"
#include "oserror.hpp"

namespace trelvix {

namespace {

// Old bytes kept in memory to be put back after a failed in-place write;
// larger files (a video with a second name) rely on the reserved room alone.
constexpr off_t kMaxBackup = off_t{64} << 20;

// An error number, or -1 for a write that took no bytes.
std::string error_text(int e) { return e < 0 ? kShortWrite : os_error_text(e); }

int write_stream(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return -1;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int write_at(int fd, const char* p, std::size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return -1;
    p += w;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Pipes and devices opened without blocking, so that a pipe nobody reads
// fails at once instead of holding the caller; writes then block as usual.
int blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

// Makes room for bytes [at, at + n) of a regular file without changing its
// length, so that writing them cannot run out of space half-way. The size
// limit of the process is checked here too: reserving does not meet it.
int reserve(int fd, off_t at, std::size_t n) {
  if (n == 0) return 0;
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(at) + n > lim.rlim_cur)
    return EFBIG;
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(n)) != 0) {
    if (errno == EINTR) continue;
    // A filesystem that cannot reserve: the write is the only test left.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return 0;
    return errno;
  }
  return 0;
}

// The whole file as it is now, when it can be read and is not too large.
bool read_back(const std::string& path, off_t size, std::string& out) {
  if (size > kMaxBackup) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes over the file where it is: same inode, owner, mode and other names.
Result<bool> write_in_place(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Error{os_error_text(errno)};
  if (int e = blocking(fd.get())) return Error{os_error_text(e)};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error{os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a device holds nothing that could be kept.
    int e = write_stream(fd.get(), bytes.data(), bytes.size());
    int closed = fd.close();
    if (e || closed) return Error{error_text(e ? e : closed)};
    return true;
  }
  const off_t old = st.st_size;
  if (int e = reserve(fd.get(), 0, bytes.size())) {
    (void)!::ftruncate(fd.get(), old);  // drops whatever room was taken
    return Error{os_error_text(e)};
  }
  std::string before;
  const bool kept = read_back(path, old, before);
  int e = write_at(fd.get(), bytes.data(), bytes.size(), 0);
  if (!e && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) e = errno;
  if (!e && ::fsync(fd.get()) != 0) e = errno;
  if (e) {
    if (kept) write_at(fd.get(), before.data(), before.size(), 0);
    (void)!::ftruncate(fd.get(), old);
    return Error{error_text(e)};
  }
  if (int closed = fd.close()) return Error{os_error_text(closed)};
  return true;
}

// A new, empty file beside the target, named so that it cannot clash: the
// descriptor, or -errno. The name is cut so that it stays within the
// system's limit for a long target name (at a character boundary).
int create_beside(const std::string& dir, std::string base, mode_t mode, std::string& name) {
  if (base.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  for (int tries = 0; tries < 16; ++tries) {
    auto suffix = random_hex(6);
    if (!suffix) return -EIO;
    name = dir + "/." + base + "." + *suffix;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

}  // namespace

Result<bool> save_file(const std::string& given, std::string_view bytes) {
  if (given.empty()) return Error{os_error_text(ENOENT)};
  if (given.find('\0') != std::string::npos) return Error{os_error_text(EINVAL)};
  // Write through a symlink to the file it names, as an in-place write would.
  std::string path = given;
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Error{os_error_text(errno)};
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Error{os_error_text(EISDIR)};
    // Devices, pipes and files with other names keep their identity.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return write_in_place(path, bytes);
    if (::access(path.c_str(), W_OK) != 0) return Error{os_error_text(errno)};
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real)) path = real;
  }
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return Error{os_error_text(EISDIR)};
  // A new target's temporary file gets 0666 through the umask, as a direct create would.
  std::string name;
  const int made = create_beside(dir, base, exists ? 0600 : 0666, name);
  // No room beside it: the file stays as it is, the save is refused.
  if (made < 0) return Error{os_error_text(-made)};
  Fd fd(made);
  auto drop = [&] {
    fd.close();
    ::unlink(name.c_str());
  };
  if (exists) {
    // The new file must carry the old one's owner and mode; when it cannot
    // be given the owner, replacing the file would change it: write in place.
    struct stat mine{};
    bool owned = ::fstat(fd.get(), &mine) == 0;
    if (owned && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
      owned = ::fchown(fd.get(), st.st_uid, st.st_gid) == 0;
    if (!owned || ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
      drop();
      return write_in_place(path, bytes);
    }
  }
  int e = write_stream(fd.get(), bytes.data(), bytes.size());
  // What replaces a file is on the disk before the name moves to it.
  if (!e && exists && ::fsync(fd.get()) != 0) e = errno;
  if (int closed = fd.close(); !e) e = closed;
  if (e) {
    ::unlink(name.c_str());
    return Error{error_text(e)};
  }
  if (::rename(name.c_str(), path.c_str()) != 0) {
    e = errno;
    ::unlink(name.c_str());
    // Allowed to write the file but not to replace it (a sticky folder).
    if (exists && (e == EACCES || e == EPERM)) return write_in_place(path, bytes);
    return Error{os_error_text(e)};
  }
  return true;
}

Result<bool> append_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return Error{os_error_text(EINVAL)};
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (fd.get() < 0) return Error{os_error_text(errno)};
  if (int e = blocking(fd.get())) return Error{os_error_text(e)};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error{os_error_text(errno)};
  const bool regular = S_ISREG(st.st_mode);
  const off_t old = st.st_size;
  if (regular) {
    if (int e = reserve(fd.get(), old, bytes.size())) {
      (void)!::ftruncate(fd.get(), old);
      return Error{os_error_text(e)};
    }
  }
  int e = write_stream(fd.get(), bytes.data(), bytes.size());
  if (e) {
    if (regular) (void)!::ftruncate(fd.get(), old);
    return Error{error_text(e)};
  }
  if (int closed = fd.close()) {
    if (regular) (void)!::truncate(path.c_str(), old);
    return Error{os_error_text(closed)};
  }
  return true;
}

}  // namespace trelvix
