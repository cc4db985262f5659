#include "textfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "oserror.hpp"
#include "utf8.hpp"

namespace trelvix {

bool valid_utf8(const char* s, std::size_t n) { return !utf8_fault(std::string_view(s, n)); }

Result<std::string> read_text_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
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

}  // namespace

Result<bool> write_text_file(const std::string& given, const std::string& contents) {
  // Write through a symlink to the file it names, as an in-place write would.
  std::string path = given;
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Error{os_error_text(EISDIR)};
    if (::access(path.c_str(), W_OK) != 0) return Error{os_error_text(errno)};
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real)) path = real;
  }
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmpl = dir + "/." + base + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  if (!write_all(fd, contents.data(), contents.size())) err = errno;
  if (!err && ::fchmod(fd, mode) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(name.data(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(name.data());
    return Error{os_error_text(err)};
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
