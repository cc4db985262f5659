#include "server.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <array>
#include <limits>
#include <system_error>

#include "lib/oserror.hpp"

namespace trelvix::httpd {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

// After the last answer on a connection whose request was not read whole,
// take in what the client still sends for a moment before closing: closing
// with unread bytes resets the connection and can destroy the answer in flight.
class Lingering : public std::enable_shared_from_this<Lingering> {
 public:
  Lingering(beast::tcp_stream s, Ticket t) : stream_(std::move(s)), ticket_(std::move(t)) {}
  void start() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(1));
    drain();
  }

 private:
  void drain() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->taken_ += n;
      if (!ec && self->taken_ < kMax) self->drain();
    });
  }
  static constexpr std::size_t kMax = 1 << 20;
  beast::tcp_stream stream_;
  Ticket ticket_;
  std::array<char, 16 * 1024> scratch_{};
  std::size_t taken_ = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, Ticket t, std::string client, std::shared_ptr<const Handler> h, const Limits& l)
      : stream_(std::move(s)), ticket_(std::move(t)), client_(std::move(client)), handler_(std::move(h)), limits_(l) {}

  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
    // Decided per request once the header is in. (Boost 1.74 compares a disabled
    // limit as smaller than every length, so "no limit" is spelt as the largest.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    whole_ = true;
    stream_.expires_after(limits_.read_timeout);  // one deadline for the head and the body
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

 private:
  void on_header(error_code ec, std::size_t) {
    if (ec) return close();
    if (parser_->is_done()) return handle();
    auto length = parser_->content_length();
    if (length && *length <= limits_.body_bytes) {
      http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_body, shared_from_this()));
      return;
    }
    // Too long or of unknown length: answered without it, then the connection ends.
    whole_ = false;
    handle();
  }

  void on_body(error_code ec, std::size_t) {
    if (ec) return close();
    handle();
  }

  void handle() {
    Request req = parser_->release();
    Reply reply;
    try {
      reply = (*handler_)(req, client_);
    } catch (...) {
      reply = server_error();
    }
    if (auto* take = std::get_if<TakeOver>(&reply)) {
      stream_.expires_never();
      try {
        (*take)(Connection{std::move(stream_), std::move(ticket_), limits_});
      } catch (...) {
      }
      return;
    }
    answer_ = std::move(std::get<Answer>(reply));
    answer_.version(req.version());
    answer_.keep_alive(req.keep_alive() && whole_);
    answer_.prepare_payload();
    stream_.expires_after(limits_.write_timeout);
    http::async_write(stream_, answer_, beast::bind_front_handler(&Session::on_write, shared_from_this()));
  }

  void on_write(error_code ec, std::size_t) {
    if (ec) return close();
    if (!answer_.keep_alive()) {
      if (whole_) return close();
      std::make_shared<Lingering>(std::move(stream_), std::move(ticket_))->start();
      return;
    }
    answer_ = {};
    read();
  }

  void close() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Ticket ticket_;
  std::string client_;
  std::shared_ptr<const Handler> handler_;
  Limits limits_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool whole_ = true;  // the whole request was read, so the connection may go on
  Answer answer_;
};

}  // namespace

// Used on the server's thread only (and after it ended, while connections are torn down).
bool Gate::admit(const std::string& client) {
  unsigned& mine = per_client_[client];
  if (total_ >= limits_.max_connections || mine >= limits_.max_per_client) {
    if (mine == 0) per_client_.erase(client);
    return false;
  }
  ++mine;
  ++total_;
  return true;
}

void Gate::release(const std::string& client) {
  auto it = per_client_.find(client);
  if (it == per_client_.end()) return;
  --total_;
  if (--it->second == 0) per_client_.erase(it);
}

Result<std::unique_ptr<Server>> Server::listen(bool lan, std::uint16_t port, const Limits& limits, Handler h) {
  std::unique_ptr<Server> s(new Server);
  s->ioc_ = std::make_unique<asio::io_context>(1);
  s->acceptor_ = std::make_unique<tcp::acceptor>(*s->ioc_);
  s->retry_ = std::make_unique<asio::steady_timer>(*s->ioc_);
  s->gate_ = std::make_shared<Gate>(limits);
  s->handler_ = std::make_shared<const Handler>(std::move(h));
  s->limits_ = limits;
  tcp::endpoint ep(lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
  error_code ec;
  auto& a = *s->acceptor_;
  a.open(ep.protocol(), ec);
  // Lets a restart take the same port while old connections linger in TIME_WAIT;
  // a port held by a live listener is still refused.
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{error_text(ec)};
  s->port_ = a.local_endpoint(ec).port();
  s->accept();
  return s;
}

Server::~Server() { stop(); }

Result<bool> Server::start() {
  try {
    thread_ = std::thread([this] {
      for (;;) {
        try {
          ioc_->run();
          return;
        } catch (...) {
          // A failing handler costs its own connection only.
        }
      }
    });
  } catch (const std::system_error& e) {
    return Error{os_error_text(e.code())};
  }
  return true;
}

void Server::stop() {
  if (!ioc_) return;
  ioc_->stop();
  if (thread_.joinable()) thread_.join();
  // Destroying the context destroys every pending operation, and with them
  // every connection and stream it kept alive.
  retry_.reset();
  acceptor_.reset();
  ioc_.reset();
}

void Server::accept() {
  acceptor_->async_accept([this](error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {  // out of descriptors and the like: try again shortly instead of spinning
      retry_->expires_after(std::chrono::milliseconds(50));
      retry_->async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    error_code e;
    auto peer = sock.remote_endpoint(e);
    if (!e) {
      std::string client = peer.address().to_string();
      if (gate_->admit(client)) {
        sock.set_option(tcp::no_delay(true), e);
        std::make_shared<Session>(std::move(sock), Ticket(gate_, client), client, handler_, limits_)->read();
      }
    }
    accept();
  });
}

}  // namespace trelvix::httpd
