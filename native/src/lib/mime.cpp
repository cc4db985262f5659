/*
 * Picks a content type from the extension of a path's last segment by scanning a fixed table, with
 * a generic binary type when nothing matches. The result points at constant text, so it stays
 * valid after the path is gone.
 */
#include "mime.hpp"

#include <array>
#include <utility>

namespace trelvix {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Rows are tried from the top and the first match wins. Extensions here must be in lower case and
// without the dot.
constexpr std::array kTypes{
    // Documents, scripts, styles, data.
    Row{"html", "text/html; charset=utf-8"},
    Row{"htm", "text/html; charset=utf-8"},
    Row{"js", "text/javascript; charset=utf-8"},
    Row{"mjs", "text/javascript; charset=utf-8"},
    Row{"cjs", "text/javascript; charset=utf-8"},
    Row{"css", "text/css; charset=utf-8"},
    Row{"json", "application/json"},
    Row{"map", "application/json"},
    Row{"txt", "text/plain; charset=utf-8"},
    Row{"xml", "application/xml"},
    Row{"wasm", "application/wasm"},
    Row{"pdf", "application/pdf"},
    // Fonts.
    Row{"woff", "font/woff"},
    Row{"woff2", "font/woff2"},
    Row{"ttf", "font/ttf"},
    Row{"otf", "font/otf"},
    // Images.
    Row{"svg", "image/svg+xml"},
    Row{"png", "image/png"},
    Row{"jpg", "image/jpeg"},
    Row{"jpeg", "image/jpeg"},
    Row{"gif", "image/gif"},
    Row{"webp", "image/webp"},
    Row{"avif", "image/avif"},
    Row{"bmp", "image/bmp"},
    Row{"ico", "image/x-icon"},
    // Video.
    Row{"mp4", "video/mp4"},
    Row{"m4v", "video/mp4"},
    Row{"webm", "video/webm"},
    Row{"mov", "video/quicktime"},
    Row{"mkv", "video/x-matroska"},
    Row{"ogv", "video/ogg"},
    Row{"avi", "video/x-msvideo"},
    Row{"ts", "video/mp2t"},
    // Audio.
    Row{"mp3", "audio/mpeg"},
    Row{"wav", "audio/wav"},
    Row{"ogg", "audio/ogg"},
    Row{"oga", "audio/ogg"},
    Row{"opus", "audio/ogg"},
    Row{"m4a", "audio/mp4"},
    Row{"aac", "audio/aac"},
    Row{"flac", "audio/flac"},
};

// Only `a` is folded to lower case, so `b` must already be; swapping the arguments would make "JS"
// fail to match "js".
bool same_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view content_type(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a directory name from counting: "v1.2/readme"
  // has no extension.
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A leading dot marks a hidden name, not an extension, so ".html" gets the generic type.
  // "app.min.JS" uses "JS" and matches the "js" row.
  if (dot != std::string_view::npos && dot > 0) {
    auto ext = name.substr(dot + 1);
    for (const auto& [e, type] : kTypes)
      if (same_blind(ext, e)) return type;
  }
  return "application/octet-stream";
}

}  // namespace trelvix
