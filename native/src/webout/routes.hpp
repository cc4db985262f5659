// What the stream-output server answers: functions of the request, the
// graphics record and the time; no socket involved.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "httpd/answer.hpp"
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
// The file's bytes, or 404 when it is not a readable regular file within the size cap.
httpd::Answer load_image(const ImageFile& f, std::int64_t now_ms);

httpd::Answer too_many_viewers(std::int64_t now_ms);

// The head of the video stream, exactly these 117 bytes.
std::string_view mjpeg_head();
// What goes before the bytes of one picture.
std::string part_head(std::size_t length);

}  // namespace trelvix::webout
