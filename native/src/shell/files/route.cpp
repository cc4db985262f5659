/*
 * Decides how a request for a local file is answered, without touching the disk. route() checks
 * the Host, the method and the secret prefix, then yields either a finished answer or a decoded
 * path. The caller opens that path and asks open_failure() for an error answer, or plan_file() for
 * the headers and the pieces to send. plan_file() lets parse_ranges() choose between the whole
 * file, one range, several ranges and a 416. Answers of each sort pass through finish(), which
 * sets the caching, CORS and keep-alive headers.
 */
#include "files/route.hpp"

#include <cerrno>
#include <limits>

#include "lib/hex.hpp"
#include "lib/hosts.hpp"
#include "lib/mime.hpp"

namespace trelvix::files {

namespace {

using http::field;
using http::status;

// More ranges than any player asks for; past this the header is ignored, so a
// crafted request cannot make one answer repeat the file many times over.
constexpr size_t kMaxRanges = 64;

// The result points into the request's own storage and must not outlive it.
std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

// A missing Origin header reads as empty, so the first test keeps an unset cfg.origin from
// matching it.
bool ours(const Request& req, const Config& cfg) {
  auto o = req[field::origin];
  return !cfg.origin.empty() && o == cfg.origin;
}

// Headers every answer carries.
template <class Body>
void finish(http::response<Body>& res, const Request& req, const Config& cfg, bool cors = true) {
  res.set(field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(field::vary, "Origin");
  if (cors && ours(req, cfg)) {
    res.set(field::access_control_allow_origin, cfg.origin);
    res.set(field::access_control_expose_headers, "Content-Range, Accept-Ranges, Content-Length");
  }
  // Beast picks the Connection header from the response's version, so callers set the version
  // before calling this.
  res.keep_alive(req.keep_alive());
}

Answer text_answer(status st, const Request& req, const Config& cfg, bool cors = true) {
  Answer res{st, req.version()};
  res.set(field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(http::obsolete_reason(st)) + "\n";
  finish(res, req, cfg, cors);
  res.prepare_payload();
  return res;
}

bool is_token_list(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == ',' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

Answer preflight(const Request& req, const Config& cfg) {
  if (!ours(req, cfg)) return text_answer(status::forbidden, req, cfg);
  Answer res{status::no_content, req.version()};
  finish(res, req, cfg);
  res.set(field::access_control_allow_methods, "GET, HEAD");
  auto asked = req[field::access_control_request_headers];
  if (!asked.empty() && is_token_list(sv(asked))) res.set(field::access_control_allow_headers, asked);
  res.set(field::access_control_max_age, "600");
  return res;
}

// The secret prefix, compared without an early exit.
bool has_token(std::string_view target, const std::string& token) {
  // Room for the token and a slash on each side: token abc needs at least the 5 bytes of /abc/.
  // This also keeps the indexes below in range.
  if (target.size() < token.size() + 2) return false;
  unsigned diff = (target[0] ^ '/') | (target[token.size() + 1] ^ '/');
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(target[i + 1] ^ token[i]);
  return diff == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits, saturating: a position past any file is simply unsatisfiable.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v never wraps: after 1844674407370955161 a digit 5 gives the
    // maximum exactly, a 6 is held at the maximum, and further digits leave it there.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

std::string content_range(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

}  // namespace

Route route(const Request& req, const Config& cfg) {
  // Another Host means a page reached us through a name it controls.
  std::optional<std::string_view> host;
  // A missing or repeated Host leaves this empty rather than picking one of several.
  if (req.count(field::host) == 1) host = sv(req[field::host]);
  if (!HostRule(cfg.port, {"127.0.0.1"}).allows(host)) return text_answer(status::forbidden, req, cfg, false);
  auto m = req.method();
  if (m != http::verb::get && m != http::verb::head && m != http::verb::options) {
    auto res = text_answer(status::method_not_allowed, req, cfg);
    res.set(field::allow, "GET, HEAD, OPTIONS");
    return res;
  }
  std::string_view target = sv(req.target());
  target = target.substr(0, target.find('?'));
  // Comes before the OPTIONS branch, so a preflight without the token gets 404 too.
  if (!has_token(target, cfg.token)) return text_answer(status::not_found, req, cfg);
  if (m == http::verb::options) return preflight(req, cfg);
  // Skips the first slash and the token but keeps the next slash: with token abc, /abc/v/a.mp4
  // gives /v/a.mp4.
  auto path = decode_path(target.substr(cfg.token.size() + 1));
  if (!path) return text_answer(status::bad_request, req, cfg);
  return ServeFile{std::move(*path)};
}

Answer open_failure(const Request& req, const Config& cfg, int err) {
  if (err == EACCES || err == EPERM) return text_answer(status::forbidden, req, cfg);
  if (err == -1 || err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG || err == EISDIR)
    return text_answer(status::not_found, req, cfg);
  return text_answer(status::internal_server_error, req, cfg);
}

// For 1000 bytes, bytes=0-99,-50,2000- gives 0-99 and 950-999; the last spec is well formed but
// starts past the end, so it alone is dropped. A malformed spec discards the whole header instead.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
  header = trim(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto unit = trim(header.substr(0, eq));
  if (unit.size() != 5 || !boost::beast::iequals(boost::beast::string_view(unit.data(), unit.size()), "bytes")) return std::nullopt;
  std::string_view rest = header.substr(eq + 1);
  std::vector<ByteRange> out;
  size_t specs = 0;
  while (true) {
    auto comma = rest.find(',');
    auto spec = trim(rest.substr(0, comma));
    if (!spec.empty()) {
      // Counted before it is known to be satisfiable, so specs past the end use up the limit too.
      if (++specs > kMaxRanges) return std::nullopt;
      auto dash = spec.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      auto a = spec.substr(0, dash);
      auto b = spec.substr(dash + 1);
      if (a.empty()) {  // the last n bytes
        auto n = number(b);
        if (!n) return std::nullopt;
        // A suffix longer than the file means all of it: -500 of 100 bytes gives 0-99. The size
        // test keeps size - 1 from wrapping.
        if (*n > 0 && size > 0) out.push_back({size - std::min(*n, size), size - 1});
      } else {
        auto first = number(a);
        if (!first) return std::nullopt;
        std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
        if (!b.empty()) {
          auto l = number(b);
          if (!l || *l < *first) return std::nullopt;
          last = *l;
        }
        // Here first < size means size is at least 1, so size - 1 cannot wrap; 900-5000 of 1000
        // bytes becomes 900-999.
        if (*first < size) out.push_back({*first, std::min(last, size - 1)});
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Nothing but commas or blanks after the equals sign: the header is ignored, unlike the empty
  // list that means 416.
  if (specs == 0) return std::nullopt;
  return out;
}

FilePlan plan_file(const Request& req, const Config& cfg, std::string_view path, std::uint64_t size) {
  FilePlan plan;
  auto& res = plan.head;
  res.version(req.version());
  finish(res, req, cfg);
  res.set(field::accept_ranges, "bytes");
  const bool body = req.method() != http::verb::head;
  const std::string type(content_type(path));

  std::optional<std::vector<ByteRange>> ranges;
  if (auto h = req.find(field::range); h != req.end()) ranges = parse_ranges(sv(h->value()), size);

  if (!ranges) {
    res.result(status::ok);
    res.set(field::content_type, type);
    res.content_length(size);
    if (body && size > 0) plan.pieces.push_back({"", 0, size});
  } else if (ranges->empty()) {
    res.result(status::range_not_satisfiable);
    res.set(field::content_range, "bytes */" + std::to_string(size));
    res.content_length(0);
  } else if (ranges->size() == 1) {
    const auto& r = ranges->front();
    res.result(status::partial_content);
    res.set(field::content_type, type);
    res.set(field::content_range, content_range(r, size));
    res.content_length(r.last - r.first + 1);
    if (body) plan.pieces.push_back({"", r.first, r.last - r.first + 1});
  } else {
    res.result(status::partial_content);
    res.set(field::content_type, "multipart/byteranges; boundary=" + cfg.boundary);
    std::uint64_t total = 0;
    std::vector<Piece> pieces;
    for (size_t i = 0; i < ranges->size(); ++i) {
      const auto& r = (*ranges)[i];
      // The line break before a delimiter belongs to the delimiter, not to the bytes ahead of it,
      // so the first part starts without one.
      std::string text = (i ? "\r\n--" : "--") + cfg.boundary + "\r\nContent-Type: " + type +
                         "\r\nContent-Range: " + content_range(r, size) + "\r\n\r\n";
      // Must count exactly what the pieces will send; on a kept connection a wrong length would
      // shift where the next answer starts.
      total += text.size() + (r.last - r.first + 1);
      pieces.push_back({std::move(text), r.first, r.last - r.first + 1});
    }
    std::string end = "\r\n--" + cfg.boundary + "--\r\n";
    total += end.size();
    pieces.push_back({std::move(end), 0, 0});
    res.content_length(total);
    if (body) plan.pieces = std::move(pieces);
  }
  return plan;
}

std::string encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3);
  // Unsigned, so that bytes from 0x80 up index kHex correctly: ñ in UTF-8 becomes %C3%B1.
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
                c == '(' || c == ')';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> decode_path(std::string_view encoded) {
  auto out = percent_decode_strict(encoded);
  // Tested after decoding, so %00 is caught too; the path is later passed to open() as a C string,
  // which would end at a NUL.
  if (!out || out->empty() || out->front() != '/' || out->find('\0') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace trelvix::files
