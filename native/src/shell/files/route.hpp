// What the local-file server answers, as pure functions of the request: the
// connection class only opens the file they name and moves the bytes.
#pragma once
#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trelvix::files {

namespace http = boost::beast::http;

using Request = http::request<http::empty_body>;

struct Config {
  std::string token;      // secret first segment of every path
  std::uint16_t port = 0; // the only Host accepted is 127.0.0.1:<port>
  std::string origin;     // the one page origin that gets CORS answers
  std::string boundary;   // separates the parts of a multi-range answer
};

// A complete small answer (refusals, preflights).
using Answer = http::response<http::string_body>;

// The request names a local file: serve it (after opening it).
struct ServeFile {
  std::string path;
};

using Route = std::variant<Answer, ServeFile>;

Route route(const Request& req, const Config& cfg);

// The answer when opening or inspecting the named file failed with errno
// `err`, or -1 when it is not a regular file.
Answer open_failure(const Request& req, const Config& cfg, int err);

// Byte ranges, inclusive, already fitted to the file.
struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;
  bool operator==(const ByteRange&) const = default;
};

// A Range header against a file of `size` bytes. Nothing: the header is to be
// ignored (not bytes, malformed, too many ranges) and the whole file sent. An
// empty list: nothing satisfiable (416). Otherwise the satisfiable ranges in
// request order.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size);

// Text, then `length` bytes of the file from `offset`.
struct Piece {
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct FilePlan {
  http::response<http::empty_body> head;  // Content-Length already set
  std::vector<Piece> pieces;              // empty for HEAD and 416
};

// The answer for a regular file of `size` bytes at `path`.
FilePlan plan_file(const Request& req, const Config& cfg, std::string_view path,
                   std::uint64_t size);

// The URL path of a local absolute path: each segment encoded as
// encodeURIComponent does, separators kept.
std::string encode_path(std::string_view path);

// The inverse, strictly: every '%' starts two hex digits, no NUL results and
// the path stays absolute. Nothing when any of that fails.
std::optional<std::string> decode_path(std::string_view encoded);

}  // namespace trelvix::files
