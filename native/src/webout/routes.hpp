// What the stream-output server answers: functions of the request, the
// graphics record and the time; no socket involved.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "httpd/answer.hpp"
#include "webout/images.hpp"
#include "webout/record.hpp"

namespace trelvix::webout {

inline constexpr std::size_t kMaxImageBytes = 32u << 20;

// At least 8 bytes, only ASCII letters and digits.
bool valid_key(std::string_view key);

struct Video {};  // the MJPEG stream, served by a viewer of its own
struct ImageFile {
  std::string path;
  std::string type;
};
using Route = std::variant<httpd::Answer, Video, ImageFile>;

// Every answer carries "X-Now" = now_ms, the server's wall clock in ms since the epoch.
Route route(const httpd::Request& req, const WebOutShared& rec, std::int64_t now_ms);

// The content type of an image file by its extension, none for any other file.
std::optional<std::string> image_type(std::string_view path);
// The answer for an image file read by the loader (null: none could be read,
// 404): its bytes shared, not copied; `hold` lives as long as the answer.
httpd::Ready image_answer(std::shared_ptr<const PageBytes> bytes, const std::string& type, std::int64_t now_ms,
                          std::shared_ptr<void> hold);

// Another Host than a name of this machine: refused before any route.
httpd::Answer misdirected(std::int64_t now_ms);

// A fifth video connection, or a seventh image answer for one client.
httpd::Answer too_many_viewers(std::int64_t now_ms);

// The head of the video stream, exactly these 117 bytes.
std::string_view mjpeg_head();
// What goes before the bytes of one picture.
std::string part_head(std::size_t length);

}  // namespace trelvix::webout
