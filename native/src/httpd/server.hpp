// One small HTTP/1.1 server on a thread of its own. It only moves bytes,
// applies the limits and time-outs and closes; what to answer is the
// handler's decision, made from the request alone.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "httpd/answer.hpp"
#include "httpd/limits.hpp"
#include "lib/result.hpp"

namespace trelvix::httpd {

// Counts open connections against the limits; one per connection, released
// when the connection's owner goes away.
class Gate {
 public:
  explicit Gate(const Limits& l) : limits_(l) {}
  bool admit(const std::string& client);
  void release(const std::string& client);

 private:
  Limits limits_;
  unsigned total_ = 0;
  std::map<std::string, unsigned> per_client_;
};

class Ticket {
 public:
  Ticket(std::shared_ptr<Gate> g, std::string client) : gate_(std::move(g)), client_(std::move(client)) {}
  Ticket(Ticket&&) = default;
  Ticket& operator=(Ticket&&) = default;
  ~Ticket() {
    if (gate_) gate_->release(client_);
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::string client_;
};

// A connection handed over to whoever streams on it by hand.
struct Connection {
  boost::beast::tcp_stream stream;
  Ticket ticket;
  Limits limits;
};

using TakeOver = std::function<void(Connection)>;
using Reply = std::variant<Answer, TakeOver>;
// Called on the server's thread, one request at a time; client = peer address.
using Handler = std::function<Reply(Request& req, const std::string& client)>;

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
  void accept();

  std::unique_ptr<boost::asio::io_context> ioc_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> retry_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<const Handler> handler_;
  Limits limits_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace trelvix::httpd
