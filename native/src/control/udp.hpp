// A UDP socket that reports failures as the operator's "... (os error N)" text
// and tells a datagram that did not fit the buffer from one that did.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "lib/result.hpp"

namespace trelvix::control {

// Where a receiver listens: every interface, or this machine only.
inline const char* receiver_address(bool lan) { return lan ? "0.0.0.0" : "127.0.0.1"; }

struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The first address of (host, port) as the system resolves it, IPv4 first
// (our sockets are IPv4); the lookup's own text when it fails.
Result<SocketAddress> resolve_udp(const std::string& host, std::uint16_t port);

class UdpSocket {
 public:
  // An IPv4 socket bound to (ip, port); port 0 takes any free port.
  static Result<UdpSocket> bind(const char* ip, std::uint16_t port);

  UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UdpSocket& operator=(UdpSocket&& o) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  Outcome set_receive_timeout(std::chrono::milliseconds t);
  Outcome set_broadcast();
  Outcome send_to(const SocketAddress& to, std::span<const std::uint8_t> datagram);

  // The full length of the next datagram, which may exceed buf (only buf's
  // worth was kept); -1 on a time-out or error.
  long receive(std::span<std::uint8_t> buf);

  std::uint16_t local_port() const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace trelvix::control
