/*
 * Drives a server from the client's side of a loopback connection. Conn owns one socket; fetch
 * writes a request through it and read_reply turns the bytes that come back into a Reply. Reads
 * wait in poll against a deadline fixed at the start, while connecting and sending have no time
 * limit of their own. Network failures come back as nullopt, false or a short string, but
 * PortHolder throws when it gets no port. The load helper combines these parts, timing fetch while
 * two threads keep bad connections busy.
 */
#include "client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <strings.h>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace trelvix::wire {

namespace {

// The address must be dotted IPv4 text. Port 0 lets the kernel choose when the result is bound.
sockaddr_in loopback(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

using Clock = std::chrono::steady_clock;

// A negative timeout would make poll wait forever, so a passed deadline becomes 0, which still
// reports data that has already arrived.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Conn::Conn(std::uint16_t port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  auto from = loopback(source, 0);
  auto to = loopback("127.0.0.1", port);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd_);
    // Marks the socket as gone, so that connected() is false and the destructor does not close the
    // number a second time.
    fd_ = -1;
    return;
  }
  // With nobody listening, the kernel may give this socket the very port it
  // calls and join it to itself; that is no server answering.
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &len) == 0 && mine.sin_port == to.sin_port &&
      mine.sin_addr.s_addr == to.sin_addr.s_addr) {
    ::close(fd_);
    fd_ = -1;
  }
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

// The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
// closed connection into an error instead of a signal that would end the test process. True means
// the kernel took everything, not that the peer read it.
bool Conn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Conn::read(std::size_t n, Ms timeout) {
  std::string out;
  auto deadline = Clock::now() + timeout;
  char buf[65536];
  while (out.size() < n) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
    // Never asks for more than is still wanted, so the start of a following reply stays in the
    // socket.
    ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// Goes byte by byte because Conn has no buffer for a surplus: whatever follows `end` must stay in
// the socket for the next read.
std::string Conn::read_until(std::string_view end, Ms timeout) {
  std::string out;
  auto deadline = Clock::now() + timeout;
  while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
    char c;
    if (::recv(fd_, &c, 1, 0) <= 0) break;
    out.push_back(c);
  }
  return out;
}

// Throws away data that arrives before the close. An orderly end (0) and a reset (negative) both
// count as closed.
bool Conn::closed_within(Ms timeout) {
  auto deadline = Clock::now() + timeout;
  char buf[65536];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
}

// Gives the first of repeated headers. The comparison is exact, so the name must be passed in
// lower case.
std::optional<std::string> Reply::header(std::string_view lower) const {
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return std::nullopt;
}

std::optional<Reply> read_reply(Conn& c, Ms timeout) {
  auto deadline = Clock::now() + timeout;
  std::string head = c.read_until("\r\n\r\n", timeout);
  // Twelve characters reach just past the code in "HTTP/1.1 200", which is read from position 9.
  // The second test refuses a head cut short by a close or the deadline.
  if (head.size() < 12 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) return std::nullopt;
  Reply r;
  r.status = std::stoi(head.substr(9, 3));
  std::size_t pos = head.find("\r\n") + 2;
  // The last two bytes are the blank line, so the loop stops before them.
  while (pos < head.size() - 2) {
    auto eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(name, value);
  }
  auto len = r.header("content-length");
  // Without a length the body is left unread and empty. A HEAD reply with a nonzero length would
  // be waited for in vain, so it needs read_until instead. The body gets only the time the head
  // left over.
  if (len) {
    std::size_t n = std::stoul(*len);
    r.body = c.read(n, std::max(Ms(0), std::chrono::duration_cast<Ms>(deadline - Clock::now())));
    if (r.body.size() != n) return std::nullopt;
  }
  return r;
}

std::optional<Reply> fetch(std::uint16_t port, std::string_view method, std::string_view target,
                           const std::vector<std::string>& headers, std::string_view body, const char* source) {
  Conn c(port, source);
  if (!c.connected()) return std::nullopt;
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& h : headers) {
    req += h + "\r\n";
    host = host || (h.size() >= 5 && ::strncasecmp(h.c_str(), "host:", 5) == 0);
  }
  if (!host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty() || method != "GET") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  // The whole request must be taken before the reply is read; a server that resets the connection
  // in mid-body therefore gives no reply.
  if (!c.send(req)) return std::nullopt;
  return read_reply(c);
}

Ms slowest_beside_bad_clients(std::uint16_t port, std::string_view target, const std::vector<std::string>& headers) {
  std::atomic<bool> done{false};
  // Has no closing blank line, so neither bad client ever completes its request.
  const std::string line = "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n";
  std::thread slowloris([&] {
    Conn c(port);
    c.send(line);
    while (!done && c.send("X")) std::this_thread::sleep_for(50ms);
  });
  std::thread oversized([&] {
    Conn c(port);
    c.send(line + "X-Big: ");
    std::string chunk(64 * 1024, 'b');
    for (int i = 0; i < 16 && !done; ++i)
      if (!c.send(chunk)) break;  // the server may give up on it early
  });
  // Gives both bad clients time to get going before the measuring starts.
  std::this_thread::sleep_for(200ms);
  Ms slowest{0};
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    auto r = fetch(port, "GET", target, headers);
    auto took = std::chrono::duration_cast<Ms>(Clock::now() - t0);
    // A failed answer counts as an hour, so that it cannot pass for a quick one.
    slowest = std::max(slowest, (r && r->status == 200) ? took : Ms(std::chrono::hours(1)));
  }
  // Must come before the joins, or the trickling thread would run for as long as the server bears
  // with it. Both threads use locals of this function and have to end before it returns.
  done = true;
  slowloris.join();
  oversized.join();
  return slowest;
}

std::optional<std::uint16_t> port_in(std::string_view url, std::string_view host, std::string_view tail) {
  const std::string head = "http://" + std::string(host) + ":";
  // The extra 1 demands at least one digit and keeps head and tail from overlapping in a short
  // text.
  if (url.size() < head.size() + tail.size() + 1 || url.substr(0, head.size()) != head ||
      url.substr(url.size() - tail.size()) != tail)
    return std::nullopt;
  auto digits = url.substr(head.size(), url.size() - head.size() - tail.size());
  // Signs and spaces, which stoul would accept, are refused here. Five digits cannot overflow it,
  // but 70000 still gets through to the range check below.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  unsigned long port = std::stoul(std::string(digits));
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// The kernel picks the port at bind, and getsockname reads it back. The socket keeps listening
// until destruction, so the port stays taken.
PortHolder::PortHolder() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback("127.0.0.1", 0);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
    throw std::runtime_error("no free port");
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

PortHolder::~PortHolder() { ::close(fd_); }

// The result is empty both when the command cannot be started and when it prints nothing; its exit
// status is dropped.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace trelvix::wire
