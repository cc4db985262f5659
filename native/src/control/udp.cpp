/*
 * Resolves a destination and wraps one IPv4 datagram socket, with failures returned as error
 * values. bind() creates the socket and passes its ownership to the returned UdpSocket, which
 * closes it on destruction; resolve_udp() yields the address that send_to() takes. A moved-from
 * socket holds -1, which the destructor skips.
 */
#include "udp.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/oserror.hpp"

namespace trelvix::control {

namespace {

Error os_error() { return Error{os_error_text(errno)}; }

}  // namespace

Result<SocketAddress> resolve_udp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // EAI_SYSTEM means the reason is in errno; the other codes have their own text in gai_strerror.
  if (rc == EAI_SYSTEM) return os_error();
  if (rc != 0) return Error{::gai_strerror(rc)};
  // The sender is an IPv4 socket: a name that also has an IPv6 address
  // (such as "localhost") must still reach its IPv4 one.
  const addrinfo* pick = nullptr;
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  if (!pick) pick = found;
  if (!pick) {
    ::freeaddrinfo(found);
    return Error{"no addresses to send data to"};
  }
  SocketAddress out;
  std::memcpy(&out.addr, pick->ai_addr, pick->ai_addrlen);
  out.len = pick->ai_addrlen;
  ::freeaddrinfo(found);
  return out;
}

Result<UdpSocket> UdpSocket::bind(const char* ip, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  // inet_pton takes numeric addresses and no host names; anything else is reported as EINVAL.
  if (::inet_pton(AF_INET, ip, &at.sin_addr) != 1) return Error{os_error_text(EINVAL)};
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error();
  // Owns fd from here, so a failed bind closes it. The error is built from errno before that close
  // can change it.
  UdpSocket s(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return os_error();
  return Result<UdpSocket>(std::move(s));
}

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome UdpSocket::set_receive_timeout(std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  // 1500 ms becomes 1 s and 500000 µs. A timeout of 0 means waiting without limit.
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return os_error();
  return done();
}

Outcome UdpSocket::set_broadcast() {
  int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return os_error();
  return done();
}

Outcome UdpSocket::send_to(const SocketAddress& to, std::span<const std::uint8_t> datagram) {
  ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to.addr), to.len);
  if (n < 0) return os_error();
  return done();
}

long UdpSocket::receive(std::span<std::uint8_t> buf) {
  // MSG_TRUNC makes the kernel report the datagram's real length.
  ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_TRUNC);
  return n < 0 ? -1 : static_cast<long>(n);
}

// Gives the port the kernel chose after a bind to port 0; a result of 0 means the query failed.
std::uint16_t UdpSocket::local_port() const {
  sockaddr_in at{};
  socklen_t len = sizeof at;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
  return ntohs(at.sin_port);
}

}  // namespace trelvix::control
