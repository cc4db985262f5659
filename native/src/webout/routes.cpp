/*
 * Turns a request into an answer without touching a socket or a disk. route() checks the key that
 * starts the path, then picks a ready answer, or a Video or ImageFile value that leaves the
 * sending to its caller. For an image, the bytes read afterwards come back through image_answer().
 * The remaining functions build refusals and the fixed text around the pictures of the video
 * stream.
 */
#include "routes.hpp"

#include <algorithm>
#include <cctype>

#include "webout/pages.hpp"

namespace trelvix::webout {

using httpd::http::status;

namespace {

httpd::Answer stamped(httpd::Answer a, std::int64_t now_ms) {
  a.set("X-Now", std::to_string(now_ms));
  return a;
}

httpd::Answer not_found(std::int64_t now_ms) { return stamped(httpd::text(status::not_found), now_ms); }

}  // namespace

bool valid_key(std::string_view key) {
  // The ranges are spelled out because isalnum depends on the locale. Such a key stands in a path
  // as it is, with no slash or escape: "abcd1234" passes, "abcd-1234" does not.
  return key.size() >= 8 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

std::optional<std::string> image_type(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last path component counts: "/a.png/file" has no type, while "/x/Foto.PNG" gives
  // image/png. The file's contents are not looked at.
  auto name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  // Taken as unsigned char because tolower is undefined for negative values, which bytes beyond
  // ASCII can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "webp") return "image/webp";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return std::nullopt;
}

Route route(const httpd::Request& req, const WebOutShared& rec, std::int64_t now_ms) {
  const auto path = httpd::path_of(req);
  const std::string prefix = "/" + rec.key + "/";
  // With key "abcd1234" the prefix is "/abcd1234/", and that path alone is refused as well, having
  // nothing after it. A wrong key and an unknown page get the same 404.
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return not_found(now_ms);
  const auto sub = path.substr(prefix.size());
  if (sub == "video") return Video{};
  if (sub == "estado") return stamped(httpd::answer(status::ok, "application/json", rec.json), now_ms);
  if (sub == "graficos")
    return stamped(httpd::answer(status::ok, "text/html; charset=utf-8", std::string(embedded::graficos_html())), now_ms);
  if (sub == "overlay.js")
    return stamped(httpd::answer(status::ok, "text/javascript; charset=utf-8", std::string(embedded::overlay_js())),
                   now_ms);
  constexpr std::string_view img = "img/";
  if (sub.substr(0, img.size()) == img) {
    // The rest of the path is a key into the map, slashes included, and is never joined to a
    // folder.
    auto it = rec.images.find(std::string(sub.substr(img.size())));
    if (it == rec.images.end()) return not_found(now_ms);
    // Only image files: the map comes from the page, and nothing else on the
    // machine is to be reachable through it.
    auto type = image_type(it->second);
    if (!type) return not_found(now_ms);
    return ImageFile{it->second, *type};
  }
  return not_found(now_ms);
}

httpd::Ready image_answer(std::shared_ptr<const PageBytes> bytes, const std::string& type, std::int64_t now_ms,
                          std::shared_ptr<void> hold) {
  if (!bytes) return not_found(now_ms);
  // Pointer and size are taken before bytes is moved into the answer; they stay valid because the
  // answer then owns the same pages. An empty file has a null pointer and size 0 and is still a
  // 200.
  const char* data = bytes->data();
  const std::size_t size = bytes->size();
  auto a = httpd::shared_answer(status::ok, type, {std::move(bytes), data, size, std::move(hold)});
  a.set("X-Now", std::to_string(now_ms));
  return a;
}

httpd::Answer misdirected(std::int64_t now_ms) { return stamped(httpd::text(status::misdirected_request), now_ms); }

httpd::Answer too_many_viewers(std::int64_t now_ms) {
  return stamped(httpd::text(status::service_unavailable, "Demasiadas conexiones"), now_ms);
}

std::string_view mjpeg_head() {
  static constexpr std::string_view head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: multipart/x-mixed-replace; boundary=qz\r\n"
      "Cache-Control: no-store\r\n"
      "Connection: close\r\n"
      "\r\n";
  // Stops the build if an edit changes the head's length. The boundary named in it must stay the
  // one part_head() writes after its two dashes.
  static_assert(head.size() == 117);
  return head;
}

std::string part_head(std::size_t length) {
  // The length tells the viewer where the picture ends, so it must be the exact byte count of the
  // JPEG that follows.
  return "--qz\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace trelvix::webout
