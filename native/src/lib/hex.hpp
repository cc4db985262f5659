// Hex digits: percent-decoding and random tokens.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace trelvix {

// The value of one hex digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every %XX; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view s);

// Lower-case hex of n bytes from the system's random source (keys, tokens).
Result<std::string> random_hex(std::size_t n);

}  // namespace trelvix
