#include "utf8.hpp"

namespace trelvix {

namespace {

struct Step {
  std::size_t length;  // bytes consumed (valid) or the faulty subpart's length
  bool valid;          // a whole well-formed character
};

// One sequence at s[i]. Lead bytes C0, C1 and F5..FF never start a character;
// the second byte's range rules out overlong forms, surrogates and values
// past U+10FFFF. length 0 with valid false: the bytes end inside a sequence.
Step step(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true};
  std::size_t width = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (width == 0) return {1, false};
  unsigned lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  else if (c == 0xED) hi = 0x9F;
  else if (c == 0xF0) lo = 0x90;
  else if (c == 0xF4) hi = 0x8F;
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) return {0, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {k, false};
  }
  return {width, true};
}

}  // namespace

std::optional<Utf8Fault> utf8_fault(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case in paths and texts.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Step st = step(s, i);
    if (!st.valid) return Utf8Fault{i, st.length};
    i += st.length;
  }
  return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& f) {
  if (f.length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(f.index);
  return "invalid utf-8 sequence of " + std::to_string(f.length) + " bytes from index " + std::to_string(f.index);
}

std::string utf8_lossy(std::string_view s) {
  if (!utf8_fault(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    Step st = step(s, i);
    if (st.valid) {
      out.append(s.substr(i, st.length));
      i += st.length;
    } else {
      out.append("\xEF\xBF\xBD");
      i = st.length == 0 ? s.size() : i + st.length;
    }
  }
  return out;
}

}  // namespace trelvix
