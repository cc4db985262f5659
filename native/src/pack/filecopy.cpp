#include "filecopy.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/fd.hpp"

namespace trelvix::pack {

namespace {

constexpr std::size_t kKernelChunk = std::size_t{1} << 30;
constexpr std::size_t kBlock = std::size_t{1} << 20;

// The in-kernel copy calls refuse some pairs of files (other filesystems,
// special files); plain reads and writes then take over where they stopped.
bool not_offered(int e) {
  return e == ENOSYS || e == EXDEV || e == EINVAL || e == EOPNOTSUPP || e == ETXTBSY || e == EPERM;
}

enum class Kernel { done, unavailable, failed };

// Runs one in-kernel copy call to the end of the file. A first call that
// copies nothing also counts as unavailable: pseudo-files report size 0 and
// are only read properly by plain reads, which also end an empty file at once.
template <class Step>
Kernel kernel_copy(Step step, int& err) {
  bool any = false;
  for (;;) {
    ssize_t n = step();
    if (n > 0) {
      any = true;
      continue;
    }
    if (n == 0) return any ? Kernel::done : Kernel::unavailable;
    if (errno == EINTR) continue;
    if (not_offered(errno)) return Kernel::unavailable;
    err = errno;
    return Kernel::failed;
  }
}

// Reads until buf is full or the file ends; -1 on a read error.
ssize_t read_block(int fd, char* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Copies from the current positions of both descriptors to the end of in.
int copy_data(int in, int out) {
  int err = 0;
  Kernel k = kernel_copy([&] { return ::copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0); }, err);
  if (k == Kernel::unavailable)
    k = kernel_copy([&] { return ::sendfile(out, in, nullptr, kKernelChunk); }, err);
  if (k == Kernel::done) return 0;
  if (k == Kernel::failed) return err;
  std::vector<char> buf(kBlock);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int e = write_all(out, buf.data(), static_cast<std::size_t>(n))) return e;
  }
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int e = errno;
  return e == EEXIST && is_dir(path) ? 0 : e;
}

}  // namespace

int make_dirs(const std::string& path) {
  int e = make_dir(path);
  if (e != ENOENT) return e;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.rfind('/');
  if (slash == std::string::npos) return e;
  parent.resize(slash == 0 ? 1 : slash);
  if (parent == path) return e;
  if (int pe = make_dirs(parent)) return pe;
  return make_dir(path);
}

int copy_new_file(const std::string& src, const std::string& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return errno;
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return errno;
  // O_EXCL also refuses a dangling link, so a copy never lands outside the folder.
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.ok()) return errno;
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  int err = copy_data(in.get(), out.get());
  // Permission bits only: a set-user-id bit is never handed on to a copy.
  if (!err && ::fchmod(out.get(), st.st_mode & 0777) != 0) err = errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (!err && ::futimens(out.get(), times) != 0) err = errno;
  int closed = out.close();
  if (!err) err = closed;
  if (err) ::unlink(dst.c_str());
  return err;
}

bool same_file(const std::string& src, const struct stat& src_st, const std::string& dst) {
  struct stat st{};
  if (::stat(dst.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size != src_st.st_size) return false;
  if (st.st_dev == src_st.st_dev && st.st_ino == src_st.st_ino) return true;
  Fd a(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  Fd b(::open(dst.c_str(), O_RDONLY | O_CLOEXEC));
  if (!a.ok() || !b.ok()) return false;
  ::posix_fadvise(a.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(b.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> ba(kBlock), bb(kBlock);
  for (;;) {
    ssize_t na = read_block(a.get(), ba.data(), kBlock);
    ssize_t nb = read_block(b.get(), bb.data(), kBlock);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
  }
}

}  // namespace trelvix::pack
