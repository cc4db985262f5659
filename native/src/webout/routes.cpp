#include "routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "webout/pages.hpp"

namespace trelvix::webout {

using httpd::http::status;

namespace {

httpd::Answer stamped(httpd::Answer a, std::int64_t now_ms) {
  a.set("X-Now", std::to_string(now_ms));
  return a;
}

httpd::Answer not_found(std::int64_t now_ms) { return stamped(httpd::text(status::not_found), now_ms); }

// Where an open descriptor really leads, links resolved; empty when unknown.
std::string opened_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size()) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

bool valid_key(std::string_view key) {
  return key.size() >= 8 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

std::optional<std::string> image_type(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(name.substr(dot + 1));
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

httpd::Answer load_image(const ImageFile& f, std::int64_t now_ms) {
  // Non-blocking, so that a named pipe dressed as an image cannot hold the server.
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return not_found(now_ms);
  struct stat st {};
  std::string bytes;
  // The name checked in route() may be a link: the file actually opened must be an image too.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxImageBytes &&
            image_type(opened_path(fd)).has_value();
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == bytes.size();
  }
  ::close(fd);
  if (!ok) return not_found(now_ms);
  return stamped(httpd::answer(status::ok, f.type, std::move(bytes)), now_ms);
}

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
  static_assert(head.size() == 117);
  return head;
}

std::string part_head(std::size_t length) {
  return "--qz\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace trelvix::webout
