// Request and answer values shared by both HTTP servers, and the helpers that
// build the answers every route gives.
#pragma once
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace trelvix::httpd {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Answer = http::response<http::string_body>;

// A body that points at bytes many answers send at once (a large file read
// once): an answer holds a reference, never a copy. `hold` keeps whatever
// else must live as long as the answer (a seat counted against a client).
struct SharedBody {
  struct value_type {
    std::shared_ptr<const void> owner;  // keeps the bytes alive
    const char* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<void> hold;
  };
  static std::uint64_t size(const value_type& v) { return v.size; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& v) : v_(v) {}
    void init(boost::system::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      if (sent_ || v_.size == 0) return boost::none;
      sent_ = true;
      return std::make_pair(const_buffers_type(v_.data, v_.size), false);
    }

   private:
    const value_type& v_;
    bool sent_ = false;
  };
};
using SharedAnswer = http::response<SharedBody>;

// An answer ready to go out.
using Ready = std::variant<Answer, SharedAnswer>;
// Hands over an answer made away from the server's thread; callable once, from any thread.
using Deliver = std::function<void(Ready)>;
// An answer that takes time to make (a file to read): the server calls
// `start` on its thread and goes on with other connections; this one waits
// for the answer at most its write time-out, then closes.
struct Later {
  std::function<void(Deliver)> start;
};

// An answer with its content type and the two headers every answer of ours
// carries: "Cache-Control: no-store" and "X-Content-Type-Options: nosniff".
Answer answer(http::status status, std::string_view type, std::string body);
inline Answer text(http::status status, std::string body = {}) {
  return answer(status, "text/plain", std::move(body));
}
// The same for bytes shared with other answers.
SharedAnswer shared_answer(http::status status, std::string_view type, SharedBody::value_type body);
// Given when a shared record is unusable: nothing of the route's own.
inline Answer server_error() { return text(http::status::internal_server_error); }

// The value of the request's Host header; none when it is missing or given
// more than once.
std::optional<std::string_view> host_of(const Request& req);

// The request target up to, not including, the first "?".
std::string_view path_of(const Request& req);

// The value of the first header with this name (compared without regard to
// case), unchanged; none when there is no such header.
std::optional<std::string_view> first_header(const Request& req, std::string_view name);

}  // namespace trelvix::httpd
