// A plain blocking HTTP client for the server tests, written on bare sockets
// so that it shares nothing with the code under test. Loopback only.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvix::wire {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

class Conn {
 public:
  // Connects to 127.0.0.1:port from the given loopback source address.
  explicit Conn(std::uint16_t port, const char* source = "127.0.0.1");
  ~Conn();
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Conn(const Conn&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Up to n bytes; fewer when the peer closes or the time runs out.
  std::string read(std::size_t n, Ms timeout);
  // Up to and including `end`; what came when the peer closed or the time ran out otherwise.
  std::string read_until(std::string_view end, Ms timeout);
  // True when the peer closes (or resets) the connection within the time.
  bool closed_within(Ms timeout);

 private:
  int fd_ = -1;
};

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  std::optional<std::string> header(std::string_view lower) const;
};

// Reads one answer whose body length is given by Content-Length.
std::optional<Reply> read_reply(Conn& c, Ms timeout = 3000ms);

// One request on a new connection; extra headers as "Name: value" lines.
// "Host: 127.0.0.1:<port>" unless the headers give another.
std::optional<Reply> fetch(std::uint16_t port, std::string_view method, std::string_view target,
                           const std::vector<std::string>& headers = {}, std::string_view body = {},
                           const char* source = "127.0.0.1");

// The slowest of five GET answers of status 200 to `target` while one client
// trickles an endless header and another sends a megabyte of header; an hour
// when an answer fails.
Ms slowest_beside_bad_clients(std::uint16_t port, std::string_view target, const std::vector<std::string>& headers = {});

// The port of an address of the form "http://" host ":" port tail; none for any other text.
std::optional<std::uint16_t> port_in(std::string_view url, std::string_view host, std::string_view tail);

// A free port on 127.0.0.1 that a test can occupy itself.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Runs a command line; its standard output.
std::string run(const std::string& command);

}  // namespace trelvix::wire
