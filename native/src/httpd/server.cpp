#include "server.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

#include "httpd/listener.hpp"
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

}  // namespace

// Written by hand: month and day names are English whatever the process's locale.
std::string http_date(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

namespace {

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
  Session(tcp::socket s, Ticket t, std::string client, std::shared_ptr<const Handler> h,
          std::shared_ptr<Poster> poster, const Limits& l)
      : stream_(std::move(s)),
        ticket_(std::move(t)),
        client_(std::move(client)),
        handler_(std::move(h)),
        poster_(std::move(poster)),
        limits_(l),
        later_timer_(stream_.get_executor()) {}

  void read() {
    // Until the request is in, this connection may be closed to make room for another.
    ticket_.waiting([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    });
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
    ticket_.busy();
    Request req = parser_->release();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    head_only_ = req.method() == http::verb::head;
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
    if (auto* later = std::get_if<Later>(&reply)) return wait_for(std::move(*later));
    if (auto* shared = std::get_if<SharedAnswer>(&reply)) return send(std::move(*shared));
    send(std::move(std::get<Answer>(reply)));
  }

  // The pending timer keeps the connection alive while the answer is made
  // elsewhere; the answer comes back through the server's thread.
  void wait_for(Later later) {
    stream_.expires_never();
    waiting_ = true;
    later_timer_.expires_after(limits_.write_timeout);
    later_timer_.async_wait([self = shared_from_this()](error_code) {
      if (self->waiting_) self->close();  // no answer in time; a late one finds nobody
    });
    Deliver deliver = [weak = weak_from_this(), poster = poster_](Ready r) {
      poster->post([weak, r = std::move(r)]() mutable {
        auto self = weak.lock();
        if (!self || !self->waiting_) return;
        self->waiting_ = false;
        self->later_timer_.cancel();
        std::visit([&](auto& a) { self->send(std::move(a)); }, r);
      });
    };
    try {
      later.start(std::move(deliver));
    } catch (...) {
      waiting_ = false;
      later_timer_.cancel();
      send(server_error());
    }
  }

  template <class Body>
  void send(http::response<Body> a) {
    a.version(version_);
    a.keep_alive(keep_alive_ && whole_);
    a.set(http::field::date, http_date(std::time(nullptr)));
    a.prepare_payload();  // a HEAD answer keeps the length the body would have
    stream_.expires_after(limits_.write_timeout);
    if (head_only_) {
      head_.emplace(a.base());
      http::async_write(stream_, *head_, beast::bind_front_handler(&Session::on_write, shared_from_this()));
      return;
    }
    auto& held = answer_.emplace<http::response<Body>>(std::move(a));
    http::async_write(stream_, held, beast::bind_front_handler(&Session::on_write, shared_from_this()));
  }

  void on_write(error_code ec, std::size_t) {
    const bool keep = head_ ? head_->keep_alive() : std::visit([](auto& a) { return a.keep_alive(); }, answer_);
    head_.reset();
    answer_ = Answer{};  // what the answer held (shared bytes) goes now
    if (ec) return close();
    if (!keep) {
      if (whole_) return close();
      std::make_shared<Lingering>(std::move(stream_), std::move(ticket_))->start();
      return;
    }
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
  std::shared_ptr<Poster> poster_;
  Limits limits_;
  asio::steady_timer later_timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool whole_ = true;  // the whole request was read, so the connection may go on
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool waiting_ = false;  // for an answer made elsewhere
  Ready answer_;
  std::optional<http::response<http::empty_body>> head_;  // the head alone, for HEAD
};

}  // namespace

// Used on the server's thread only (and after it ended, while connections are torn down).
std::optional<std::uint64_t> Gate::admit(const std::string& client) {
  auto mine = per_client_.find(client);
  if (mine != per_client_.end() && mine->second >= limits_.max_per_client && !evict(&client)) return std::nullopt;
  if (conns_.size() >= limits_.max_connections && !evict(nullptr)) return std::nullopt;
  const std::uint64_t id = ++next_id_;
  conns_.emplace(id, Open{client, 0, {}});
  ++per_client_[client];
  return id;
}

void Gate::release(std::uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  auto pc = per_client_.find(it->second.client);
  if (pc != per_client_.end() && --pc->second == 0) per_client_.erase(pc);
  conns_.erase(it);
}

void Gate::waiting(std::uint64_t id, std::function<void()> close) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  it->second.waiting_since = ++next_wait_;
  it->second.close = std::move(close);
}

void Gate::busy(std::uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  it->second.waiting_since = 0;
  it->second.close = nullptr;
}

bool Gate::evict(const std::string* client) {
  auto victim = conns_.end();
  for (auto it = conns_.begin(); it != conns_.end(); ++it) {
    if (it->second.waiting_since == 0 || (client && it->second.client != *client)) continue;
    if (victim == conns_.end() || it->second.waiting_since < victim->second.waiting_since) victim = it;
  }
  if (victim == conns_.end()) return false;
  auto close = std::move(victim->second.close);
  release(victim->first);  // its slot is free now; the closing connection finds nothing to release
  if (close) close();
  return true;
}

Result<std::unique_ptr<Server>> Server::listen(bool lan, std::uint16_t port, const Limits& limits, Handler h) {
  // Out of descriptors, the context itself cannot be made; the system's text then.
  try {
    return listen_on(lan, port, limits, std::move(h));
  } catch (const boost::system::system_error& e) {
    return Error{error_text(e.code())};
  } catch (const std::system_error& e) {
    return Error{os_error_text(e.code())};
  }
}

Result<std::unique_ptr<Server>> Server::listen_on(bool lan, std::uint16_t port, const Limits& limits, Handler h) {
  std::unique_ptr<Server> s(new Server);
  s->ioc_ = std::make_unique<asio::io_context>(1);
  s->poster_ = std::make_shared<Poster>(*s->ioc_);
  s->acceptor_ = std::make_unique<tcp::acceptor>(*s->ioc_);
  s->retry_ = std::make_unique<asio::steady_timer>(*s->ioc_);
  s->gate_ = std::make_shared<Gate>(limits);
  s->handler_ = std::make_shared<const Handler>(std::move(h));
  s->limits_ = limits;
  tcp::endpoint ep(lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
  error_code ec;
  auto& a = *s->acceptor_;
  // Lets a restart take the same port while old connections linger in TIME_WAIT;
  // a port held by a live listener is still refused.
  ec = open_listener(a, ep, true);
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

void Poster::post(std::function<void()> work) {
  std::lock_guard l(m_);
  if (ioc_) asio::post(*ioc_, std::move(work));
}

void Poster::close() {
  std::lock_guard l(m_);
  ioc_ = nullptr;
}

void Server::stop() {
  if (!ioc_) return;
  poster_->close();  // before the context goes: nothing can reach it afterwards
  ioc_->stop();
  if (thread_.joinable()) thread_.join();
  // Destroying the context destroys every pending operation, and with them
  // every connection and stream it kept alive.
  retry_.reset();
  acceptor_.reset();
  ioc_.reset();
}

void Server::accept() {
  accept_one(*acceptor_, ioc_->get_executor(), [this](error_code ec, tcp::socket sock) {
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
      if (auto id = gate_->admit(client)) {
        sock.set_option(tcp::no_delay(true), e);
        std::make_shared<Session>(std::move(sock), Ticket(gate_, *id), client, handler_, poster_, limits_)->read();
      }
    }
    accept();
  });
}

}  // namespace trelvix::httpd
