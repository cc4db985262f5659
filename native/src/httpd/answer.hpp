// Request and answer values shared by both HTTP servers, and the helpers that
// build the answers every route gives.
#pragma once
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trelvix::httpd {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Answer = http::response<http::string_body>;

// An answer with its content type and the two headers every answer of ours
// carries: "Cache-Control: no-store" and "X-Content-Type-Options: nosniff".
Answer answer(http::status status, std::string_view type, std::string body);
inline Answer text(http::status status, std::string body = {}) {
  return answer(status, "text/plain", std::move(body));
}
// Given when a shared record is unusable: nothing of the route's own.
inline Answer server_error() { return text(http::status::internal_server_error); }

// The request target up to, not including, the first "?".
std::string_view path_of(const Request& req);

// The value of the first header with this name (compared without regard to
// case), unchanged; none when there is no such header.
std::optional<std::string_view> first_header(const Request& req, std::string_view name);

}  // namespace trelvix::httpd
