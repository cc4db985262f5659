/*
 * Lower-cases UTF-8 text and takes file names and paths apart as plain text, without touching the
 * disk. unicode_lower handles pure ASCII by itself and turns to the shared ICU case map only for
 * other input. split_name and last_component return views into the caller's text, which must
 * outlive them, while join_path builds a new string.
 */
#include "names.hpp"

#include <unicode/ucasemap.h>

#include <stdexcept>

namespace trelvix::pack {

namespace {

// Opened once and only read afterwards; ICU allows concurrent use of a const map.
const UCaseMap* root_case_map() {
  // If opening throws, the static stays uninitialised and the next call tries again.
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);  // "" is the root locale
    if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU: ") + u_errorName(err));
    return m;
  }();
  return map;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out(text);
  if (ascii) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Lower-casing can lengthen a text: U+0130 (two bytes) becomes "i" plus a combining dot (three).
  out.resize(text.size() * 3 / 2 + 16);
  for (;;) {
    // Reset on each pass, because ICU functions do nothing when handed a failure code. After an
    // overflow n holds the full length needed, so the second pass fits.
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

NameParts split_name(std::string_view name) {
  auto dot = name.rfind('.');
  // ".." needs its own test: its last dot is at index 1, so dot == 0 would miss it.
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "a/b//" has become "a/b" here and yields "b"; "/" keeps its one slash and yields "".
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "." || last == "..") return {};
  return last;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

}  // namespace trelvix::pack
