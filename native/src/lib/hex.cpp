/*
 * Turns percent-encoded text into bytes and random bytes into hex text, both reporting failure
 * through the return value.
 */
#include "hex.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "oserror.hpp"

namespace trelvix {

std::optional<std::string> percent_decode_strict(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Result<std::string> random_hex(std::size_t n) {
  std::vector<unsigned char> raw(n);
  std::size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // what it has got.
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
