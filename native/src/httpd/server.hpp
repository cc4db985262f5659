// One small HTTP/1.1 server on a thread of its own. It only moves bytes,
// applies the limits and time-outs and closes; what to answer is the
// handler's decision, made from the request alone.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "httpd/answer.hpp"
#include "httpd/limits.hpp"
#include "lib/result.hpp"

namespace trelvix::httpd {

// Counts open connections against the limits; one per connection, released
// when the connection's owner goes away. A connection that waits for a request
// says so, and may be closed to make room for a newcomer until it is busy again.
// Used on the server's thread only.
class Gate {
 public:
  explicit Gate(const Limits& l) : limits_(l) {}
  // The new connection's id, or none when every slot it could have is busy.
  std::optional<std::uint64_t> admit(const std::string& client);
  void release(std::uint64_t id);
  void waiting(std::uint64_t id, std::function<void()> close);
  void busy(std::uint64_t id);
  unsigned open() const { return static_cast<unsigned>(conns_.size()); }

 private:
  struct Open {
    std::string client;
    std::uint64_t waiting_since = 0;  // 0: busy
    std::function<void()> close;
  };
  // Closes the connection that has waited longest (of `client` only, when given).
  bool evict(const std::string* client);
  Limits limits_;
  std::uint64_t next_id_ = 0, next_wait_ = 0;
  std::map<std::uint64_t, Open> conns_;
  std::map<std::string, unsigned> per_client_;
};

class Ticket {
 public:
  Ticket(std::shared_ptr<Gate> g, std::uint64_t id) : gate_(std::move(g)), id_(id) {}
  Ticket(Ticket&& o) noexcept : gate_(std::move(o.gate_)), id_(o.id_) {}
  Ticket& operator=(Ticket&&) = delete;
  ~Ticket() {
    if (gate_) gate_->release(id_);
  }
  void waiting(std::function<void()> close) {
    if (gate_) gate_->waiting(id_, std::move(close));
  }
  void busy() {
    if (gate_) gate_->busy(id_);
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::uint64_t id_ = 0;
};

// A connection handed over to whoever streams on it by hand.
struct Connection {
  boost::beast::tcp_stream stream;
  Ticket ticket;
  Limits limits;
};

using TakeOver = std::function<void(Connection)>;

// The value of a "Date" header for a time.
std::string http_date(std::time_t t);
using Reply = std::variant<Answer, SharedAnswer, TakeOver, Later>;
// Called on the server's thread, one request at a time; client = peer address.
using Handler = std::function<Reply(Request& req, const std::string& client)>;

// Hands work to the server's thread from any thread, for as long as the
// server runs; afterwards the work is dropped.
class Poster {
 public:
  explicit Poster(boost::asio::io_context& ioc) : ioc_(&ioc) {}
  void post(std::function<void()> work);
  void close();

 private:
  std::mutex m_;
  boost::asio::io_context* ioc_;
};

class Server {
 public:
  // Listens on 0.0.0.0 (lan) or 127.0.0.1; nothing runs yet. Port 0 takes a free one.
  static Result<std::unique_ptr<Server>> listen(bool lan, std::uint16_t port, const Limits& limits, Handler h);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the server's thread; an error text when the system refuses one.
  Result<bool> start();
  // Ends every connection at once and joins the thread; the port is free afterwards.
  void stop();

  std::uint16_t port() const { return port_; }
  // For handing work to the server's thread (asio::post is safe from any thread).
  boost::asio::io_context& context() { return *ioc_; }

 private:
  Server() = default;
  static Result<std::unique_ptr<Server>> listen_on(bool lan, std::uint16_t port, const Limits& limits, Handler h);
  void accept();

  std::unique_ptr<boost::asio::io_context> ioc_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> retry_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<Poster> poster_;
  std::shared_ptr<const Handler> handler_;
  Limits limits_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace trelvix::httpd
