#include "hex.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "oserror.hpp"

namespace trelvix {

Result<std::string> random_hex(std::size_t n) {
  std::vector<unsigned char> raw(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(raw.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    got += static_cast<std::size_t>(r);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (unsigned char c : raw) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

}  // namespace trelvix
