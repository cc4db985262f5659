/*
 * Decides from plain strings who may call the shell, where a window may go and what a request asks
 * for. The functions hold no state; the shell turns a URL into a path with request_path, sorts it
 * with route_of, and applies call_allowed to commands and shell operations.
 */
#include "access.hpp"

#include "lib/dispatch.hpp"
#include "lib/hex.hpp"

namespace trelvix::shell {

bool key_matches(std::string_view given, std::string_view key) {
  unsigned diff = given.size() ^ key.size();
  // Runs over the whole key wherever the first difference lies, reading 0 past the end of a
  // shorter text. An empty key matches nothing.
  for (std::size_t i = 0; i < key.size(); ++i)
    diff |= static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
  return diff == 0 && !key.empty();
}

bool own_origin(const std::string* origin_header) { return !origin_header || *origin_header == kOrigin; }

bool call_allowed(const std::string* key_header, const std::string* origin_header, std::string_view key) {
  return key_header && key_matches(*key_header, key) && own_origin(origin_header);
}

bool label_permitted(std::string_view label) {
  return label == "main" || label == "monitor" || label == "output" || label == "stage" ||
         label.substr(0, 7) == "output-";
}

bool valid_label(std::string_view label) { return valid_event_name(label); }

std::string window_title(std::string_view label) {
  if (label.substr(0, 6) == "output") return "Trelvix · Proyector";
  if (label == "stage") return "Trelvix · Escenario";
  return "Trelvix · Monitores";
}

bool navigation_allowed(std::string_view uri) {
  if (uri.substr(0, kBase.size()) == kBase) return true;
  return uri == kOrigin || uri == "about:blank" || uri == "about:srcdoc";
}

std::optional<std::string> page_url(std::string_view page) {
  if (page.substr(0, kBase.size()) == kBase) return std::string(page);
  // Anything with a scheme or an authority is some other origin.
  auto colon = page.find(':');
  auto end = page.find_first_of("/?#");
  // A colon means a scheme only ahead of any slash, query or fragment: "data:x" is refused, while
  // "stage.html?t=1:2" is a page.
  if (colon != std::string_view::npos && (end == std::string_view::npos || colon < end)) return std::nullopt;
  if (page.substr(0, 2) == "//" || page.find('\\') != std::string_view::npos) return std::nullopt;
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kBase) + std::string(page);
}

Route route_of(std::string_view method, std::string_view path) {
  if (method == "GET" || method == "HEAD") return {Route::Asset, std::string(path)};
  if (method != "POST") return {};
  constexpr std::string_view cmd = "/__cmd/", op = "/__shell/";
  Route::Kind kind;
  if (path.substr(0, cmd.size()) == cmd) {
    kind = Route::Command;
    path.remove_prefix(cmd.size());
  } else if (path.substr(0, op.size()) == op) {
    kind = Route::Shell;
    path.remove_prefix(op.size());
  } else {
    return {};
  }
  auto name = percent_decode_strict(path);
  // A malformed escape refuses the request, and so does an empty shell operation, while an empty
  // command name is passed on.
  if (!name || (name->empty() && kind == Route::Shell)) return {};
  return {kind, std::move(*name)};
}

// The origin followed by "/a?b" gives "/a", and the origin alone gives "/".
std::string request_path(std::string_view uri) {
  auto rest = uri;
  if (rest.substr(0, kOrigin.size()) == kOrigin) rest.remove_prefix(kOrigin.size());
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.empty() || rest.front() != '/') return "/" + std::string(rest);
  return std::string(rest);
}

bool nested_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      // The character after a backslash is skipped, so an escaped quote does not end the text and
      // the brackets inside it stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only above zero: a stray closing bracket would otherwise wrap the unsigned depth
      // round to a huge value.
      --depth;
    }
  }
  return false;
}

}  // namespace trelvix::shell
