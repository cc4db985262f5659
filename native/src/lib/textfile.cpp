/*
 * Reads and writes whole text files and offers both as dispatcher commands. A read passes through
 * open, checks on the open descriptor, a bounded loop and one UTF-8 check, so a caller gets valid
 * text or an error, never a part. Writes go straight to save_file, with no encoding check here.
 */
#include "textfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "oserror.hpp"
#include "safesave.hpp"
#include "utf8.hpp"

namespace trelvix {

bool valid_utf8(const char* s, std::size_t n) { return !utf8_fault(std::string_view(s, n)); }

// Larger than any project, mapping or colour table. A device, a pipe or a
// huge file would otherwise hold the window that asked (the call runs in it).
constexpr off_t kMaxText = off_t{64} << 20;

Result<std::string> read_text_file(const std::string& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before fstat could
  // refuse it.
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
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return Error{os_error_text(e)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked again because the file can grow after fstat, and pseudo-files may report size 0.
    if (out.size() > static_cast<std::size_t>(kMaxText)) {
      ::close(fd);
      return Error{"file too large (over 64 MiB)"};
    }
  }
  ::close(fd);
  // Checked once at the end, since a character may straddle two 64 KiB reads.
  if (!valid_utf8(out.data(), out.size())) return Error{"stream did not contain valid UTF-8"};
  return out;
}

Result<bool> write_text_file(const std::string& path, const std::string& contents) {
  return save_file(path, contents);
}

void add_text_commands(Dispatcher& d) {
  d.add({"read_text", false, [](const Call& c) -> Outcome {
           auto path = Args(c).text("path");
           if (!path) return fail(path.error());
           auto r = read_text_file(*path);
           if (!r) return fail(r.error());
           return Json(std::move(*r));
         }});
  // With both arguments bad, only the path error is reported; success answers null.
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
