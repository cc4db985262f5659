#include "rawwrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/hex.hpp"
#include "lib/oserror.hpp"
#include "lib/utf8.hpp"
#include "names.hpp"

namespace trelvix::pack {

namespace {

// Header values that are not visible ASCII (tab allowed) are not read at all.
bool visible_ascii(const std::string& v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      int hi = hex_value(v[i + 1]), lo = hex_value(v[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

Result<std::string> path_from_header(const std::string* value) {
  if (!value || !visible_ascii(*value)) return Error{"falta la ruta"};
  std::string path = percent_decode(*value);
  if (auto f = utf8_fault(path)) return Error{utf8_fault_text(*f)};
  return path;
}

Outcome write_bytes(const Call& call) {
  auto path = path_from_header(call.header("x-path"));
  if (!path) return fail(path.error());
  const std::string* flag = call.header("x-append");
  const bool append = flag && *flag == "1";
  const Bytes* body = call.body();
  if (!body) return fail("faltan los datos");
  if (has_nul(*path)) return fail(os_error_text(EINVAL));

  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) return fail(os_error_text(errno));
  const std::uint8_t* p = body->data();
  std::size_t left = body->size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string text = n == 0 ? "failed to write whole buffer" : os_error_text(errno);
      ::close(fd);
      return fail(text);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A delayed write error (full disk on a network share) shows up at close.
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return done();
}

}  // namespace trelvix::pack
