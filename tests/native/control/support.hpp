// Test helpers: an event sink that records what the services send, and a
// plain UDP peer on 127.0.0.1.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/settle.hpp"
#include "lib/dispatch.hpp"
#include "lib/tasks.hpp"
#include "lib/wallclock.hpp"

namespace trelvix::testing {

using namespace std::chrono_literals;

struct Received {
  std::string name;
  Json payload;
};

// Records events like the shell: the name must be valid and the payload must
// serialise (dump() throws on anything that is not valid UTF-8).
class Events {
 public:
  EventSink sink() const {
    auto s = s_;
    return [s](const std::string& name, Json payload) {
      if (!valid_event_name(name)) throw std::runtime_error("bad event name " + name);
      (void)payload.dump();
      // An OSC message's arrival stamp (ms epoch) lies in the recent past;
      // checked and taken out, so that payloads compare as text.
      if (payload.is_object() && payload.contains("t")) {
        const double t = payload["t"].get<double>();
        if (!(t > wall_ms() - 60000 && t <= wall_ms())) throw std::runtime_error("bad arrival stamp " + payload.dump());
        payload.erase("t");
      }
      std::lock_guard<std::mutex> l(s->m);
      s->got.push_back({name, std::move(payload)});
      s->cv.notify_all();
    };
  }

  // Everything received once at least n events are in, or at the time-out.
  std::vector<Received> wait(std::size_t n, std::chrono::milliseconds limit = 5s) const {
    std::unique_lock<std::mutex> l(s_->m);
    s_->cv.wait_for(l, limit, [&] { return s_->got.size() >= n; });
    return s_->got;
  }

  std::vector<Received> all() const { return wait(0, 0ms); }

  void clear() {
    std::lock_guard<std::mutex> l(s_->m);
    s_->got.clear();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Received> got;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

inline sockaddr_in loopback(std::uint16_t port, const char* ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A UDP socket on 127.0.0.1 (port 0: any free one).
class Peer {
 public:
  explicit Peer(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto at = loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  Peer(const Peer&) = delete;
  ~Peer() { ::close(fd_); }

  std::uint16_t port() const {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    return ntohs(at.sin_port);
  }

  void send(std::uint16_t port, const std::vector<std::uint8_t>& d, const char* ip = "127.0.0.1") const {
    auto to = loopback(port, ip);
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // The next datagram and the port it came from; nothing after two seconds.
  std::optional<std::pair<std::vector<std::uint8_t>, std::uint16_t>> receive() const {
    std::vector<std::uint8_t> buf(70000);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return std::make_pair(std::move(buf), ntohs(from.sin_port));
  }

 private:
  int fd_ = -1;
};

// A port that was free a moment ago.
inline std::uint16_t free_udp_port() { return Peer().port(); }

// Settles one call through the dispatcher, as a page would.
inline Outcome call(const Dispatcher& d, const std::string& name, Json args, EventSink emit = {}) {
  Call c;
  c.name = name;
  c.payload = std::move(args);
  c.emit = std::move(emit);
  return trelvixtest::settle(d, std::move(c));
}

inline std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

inline std::size_t thread_count() { return count_entries("/proc/self/task"); }
inline std::size_t fd_count() { return count_entries("/proc/self/fd"); }

}  // namespace trelvix::testing
