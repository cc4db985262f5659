// Load for the two HTTP servers, run by bench/webout/run.
//   webout_bench stream [viewers] [fps] [kib] [seconds]
//     The stream output in this process, fed at fps with frames of kib KiB;
//     the viewers in a child process check every part byte for byte.
//   webout_bench images [readers] [mib] [seconds]
//     A large image in the stream output's map, asked for by readers that
//     never read (4 KiB receive buffers) from one client, while another client
//     polls `estado` and a viewer is fed at 20 fps: the other client's
//     latency, the viewer's longest gap and the server's memory before,
//     during and after.
//   webout_bench remote
//     The phone remote with PIN 123456 and a published view of a full bank;
//     prints the port, serves until its standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "remote/remote.hpp"
#include "webout/webout.hpp"

using namespace trelvix;
using Clock = std::chrono::steady_clock;

namespace {

// Frame n: its number in the first 8 bytes, then bytes that follow from it,
// so a viewer can tell a whole frame from a torn or mixed one.
trelvix::Bytes make_frame(std::uint64_t n, std::size_t size) {
  trelvix::Bytes b(size);
  std::memcpy(b.data(), &n, sizeof n);
  for (std::size_t i = sizeof n; i < size; ++i) b[i] = static_cast<std::uint8_t>((n * 131 + i * 7) & 0xff);
  return b;
}

bool frame_ok(const std::string& s, std::size_t size, std::uint64_t* n) {
  if (s.size() != size) return false;
  std::memcpy(n, s.data(), sizeof *n);
  for (std::size_t i = sizeof *n; i < size; ++i)
    if (static_cast<std::uint8_t>(s[i]) != static_cast<std::uint8_t>((*n * 131 + i * 7) & 0xff)) return false;
  return true;
}

struct ViewerCount {
  long parts = 0, frames = 0, torn = 0;
};

// A blocking reader of one video connection.
ViewerCount watch(std::uint16_t port, std::size_t size, double seconds) {
  ViewerCount out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return out;
  std::string req = "GET /Bench1234/video HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), 0);
  std::string buf;
  char tmp[1 << 16];
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool head = false;
  std::uint64_t last = 0;
  while (Clock::now() < end) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n == 0) break;
    if (n < 0) continue;
    buf.append(tmp, static_cast<std::size_t>(n));
    if (!head) {
      if (buf.size() < 117) continue;
      buf.erase(0, 117);
      head = true;
    }
    for (;;) {
      auto eoh = buf.find("\r\n\r\n");
      if (eoh == std::string::npos) break;
      const std::string prefix = "--qz\r\nContent-Type: image/jpeg\r\nContent-Length: ";
      if (buf.compare(0, prefix.size(), prefix) != 0) {
        ++out.torn;
        return out;
      }
      std::size_t len = std::stoul(buf.substr(prefix.size(), eoh - prefix.size()));
      if (buf.size() < eoh + 4 + len + 2) break;
      std::uint64_t seq = 0;
      bool whole = frame_ok(buf.substr(eoh + 4, len), size, &seq) && buf.compare(eoh + 4 + len, 2, "\r\n") == 0;
      ++out.parts;
      if (!whole) ++out.torn;
      else if (seq != last) ++out.frames, last = seq;
      buf.erase(0, eoh + 4 + len + 2);
    }
  }
  ::close(fd);
  return out;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int stream(int viewers, int fps, int kib, int seconds) {
  const std::size_t size = static_cast<std::size_t>(kib) * 1024;
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 1;
  pid_t pid = ::fork();
  if (pid == 0) {  // the viewers, before any thread of the server exists
    std::uint16_t port = 0;
    if (::read(to_child[0], &port, sizeof port) != sizeof port) _exit(1);
    std::vector<ViewerCount> counts(static_cast<std::size_t>(viewers));
    std::vector<std::thread> ts;
    for (int i = 0; i < viewers; ++i)
      ts.emplace_back([&, i] { counts[static_cast<std::size_t>(i)] = watch(port, size, seconds + 0.3); });
    for (auto& t : ts) t.join();
    ssize_t w = ::write(from_child[1], counts.data(), counts.size() * sizeof(ViewerCount));
    _exit(w > 0 ? 0 : 1);
  }
  webout::WebOut out([] { return std::string("127.0.0.1"); });
  auto urls = webout::webout_start(out, 0, "Bench1234", false);
  if (!urls.ok()) {
    std::cerr << urls.error() << "\n";
    return 1;
  }
  std::string video = (*urls)["video"];
  auto port = static_cast<std::uint16_t>(std::stoi(video.substr(video.rfind(':') + 1)));
  (void)!::write(to_child[1], &port, sizeof port);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the viewers connect

  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  const auto period = std::chrono::duration<double>(1.0 / fps);
  std::uint64_t sent = 0;
  std::uint32_t seen = 0;
  double slowest_ms = 0;
  std::vector<trelvix::Bytes> frames;
  for (std::uint64_t n = 1; n <= 8; ++n) frames.push_back(make_frame(n, size));  // made before timing
  while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
    auto& f = frames[sent % frames.size()];
    ++sent;
    std::memcpy(f.data(), &sent, sizeof sent);
    for (std::size_t i = sizeof sent; i < size; ++i) f[i] = static_cast<std::uint8_t>((sent * 131 + i * 7) & 0xff);
    auto c0 = Clock::now();
    auto r = webout::webout_frame(out, &f);
    slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - c0).count());
    if (r.ok()) seen = std::max(seen, r->get<std::uint32_t>());
    std::this_thread::sleep_until(t0 + period * static_cast<double>(sent));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  std::vector<ViewerCount> counts(static_cast<std::size_t>(viewers));
  ssize_t got = ::read(from_child[0], counts.data(), counts.size() * sizeof(ViewerCount));
  webout::webout_stop(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("frames sent: %llu in %.2f s (%d KiB each), viewers counted by the server: %u\n",
              static_cast<unsigned long long>(sent), wall, kib, seen);
  std::printf("slowest webout_frame call: %.2f ms\n", slowest_ms);
  if (got != static_cast<ssize_t>(counts.size() * sizeof(ViewerCount))) {
    std::printf("viewer process gave no results\n");
    return 1;
  }
  long torn = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::printf("viewer %zu: %ld frames delivered (%ld parts), %ld torn\n", i + 1, counts[i].frames, counts[i].parts,
                counts[i].torn);
    torn += counts[i].torn;
  }
  std::printf("server process CPU: %.3f s over %.2f s (%.1f %% of one core), frame copies included\n", cpu, wall,
              100 * cpu / wall);
  return torn == 0 ? 0 : 2;
}

// Resident memory of this process in MiB.
double rss_mib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

int connect_to(std::uint16_t port, const char* source, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET of `target` on a new connection, read to its end; the time it took in
// ms, or a negative number when no whole 200 answer came within 60 s.
double timed_get(std::uint16_t port, const std::string& target) {
  auto t0 = Clock::now();
  int fd = connect_to(port, "127.0.0.3");
  if (fd < 0) return -1;
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (got.compare(0, 12, "HTTP/1.1 200") != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Phase {
  double p50 = 0, p95 = 0, worst = 0, gap = 0;
  long answers = 0, failed = 0;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The child's side: three phases (before, during, after the stuck readers),
// each phase's number written to `marks` as it begins, then the results.
void image_clients(std::uint16_t port, int readers, int seconds, int marks, int results) {
  std::atomic<int> phase{0};
  std::atomic<bool> done{false};
  std::vector<double> gaps(3, 0);
  // A viewer of the video: the longest time between two parts, per phase.
  std::thread viewer([&] {
    int fd = connect_to(port, "127.0.0.4");
    const std::string req = "GET /Bench1234/video HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string buf;
    char tmp[1 << 16];
    auto last = Clock::now();
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
      for (std::size_t at; (at = buf.find("--qz\r\n", 1)) != std::string::npos;) {
        auto now = Clock::now();
        auto& g = gaps[static_cast<std::size_t>(phase.load())];
        g = std::max(g, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        buf.erase(0, at);
      }
    }
    ::close(fd);
  });
  std::vector<std::vector<double>> lat(3);
  std::vector<long> failed(3, 0);
  auto poll_for = [&](int p, double secs) {
    phase = p;
    char m = static_cast<char>(p);
    (void)!::write(marks, &m, 1);
    auto end = Clock::now() + std::chrono::duration<double>(secs);
    while (Clock::now() < end) {
      double ms = timed_get(port, "/Bench1234/estado");
      if (ms < 0) ++failed[static_cast<std::size_t>(p)];
      else lat[static_cast<std::size_t>(p)].push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  poll_for(0, 2);
  std::vector<int> stuck;
  std::thread ask([&] {
    for (int i = 0; i < readers; ++i) {
      int fd = connect_to(port, "127.0.0.2", 4096);
      if (fd < 0) continue;
      const std::string req = "GET /Bench1234/img/o10 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      stuck.push_back(fd);
    }
  });
  poll_for(1, seconds);
  ask.join();
  for (int fd : stuck) ::close(fd);
  poll_for(2, 3);
  done = true;
  viewer.join();
  std::vector<Phase> out(3);
  for (std::size_t p = 0; p < 3; ++p)
    out[p] = {percentile(lat[p], 0.5), percentile(lat[p], 0.95), percentile(lat[p], 1.0), gaps[p],
              static_cast<long>(lat[p].size()), failed[p]};
  (void)!::write(results, out.data(), out.size() * sizeof(Phase));
}

int images(int readers, int mib, int seconds) {
  int marks[2], results[2], to_child[2];
  if (::pipe2(marks, O_CLOEXEC) != 0 || ::pipe2(results, O_CLOEXEC) != 0 || ::pipe2(to_child, O_CLOEXEC) != 0) return 1;
  pid_t pid = ::fork();
  if (pid == 0) {  // the clients, before any thread of the server exists
    std::uint16_t port = 0;
    if (::read(to_child[0], &port, sizeof port) != sizeof port) _exit(1);
    image_clients(port, readers, seconds, marks[1], results[1]);
    _exit(0);
  }
  ::close(marks[1]);
  ::close(results[1]);
  // Random bytes in a PNG's name: the server sends files as they are.
  char dir[] = "/tmp/webout-bench-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::string image = std::string(dir) + "/big.png";
  {
    std::mt19937_64 gen(1);
    std::vector<std::uint64_t> words(static_cast<std::size_t>(mib) << 17);
    for (auto& w : words) w = gen();
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                                 static_cast<std::streamsize>(words.size() * 8));
  }
  webout::WebOut out([] { return std::string("127.0.0.1"); });
  auto urls = webout::webout_start(out, 0, "Bench1234", false);
  if (!urls.ok()) {
    std::cerr << urls.error() << "\n";
    return 1;
  }
  webout::webout_state(out, "{}", {{"o10", image}});
  std::string video = (*urls)["video"];
  auto port = static_cast<std::uint16_t>(std::stoi(video.substr(video.rfind(':') + 1)));
  trelvix::Bytes jpeg = make_frame(1, 60 * 1024);
  std::vector<double> rss(3, 0);
  double before = rss_mib();
  (void)!::write(to_child[1], &port, sizeof port);
  int phase = -1;
  auto next_frame = Clock::now();
  for (;;) {
    pollfd p{marks[0], POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char m;
      if (::read(marks[0], &m, 1) != 1) break;  // the clients are done
      phase = m;
    }
    if (phase >= 0) rss[static_cast<std::size_t>(phase)] = phase == 1 ? std::max(rss[1], rss_mib()) : rss_mib();
    if (Clock::now() >= next_frame) {
      webout::webout_frame(out, &jpeg);
      next_frame += std::chrono::milliseconds(50);
    }
    std::this_thread::sleep_until(std::min(next_frame, Clock::now() + std::chrono::milliseconds(10)));
  }
  std::vector<Phase> r(3);
  ssize_t got = ::read(results[0], r.data(), r.size() * sizeof(Phase));
  int status = 0;
  ::waitpid(pid, &status, 0);
  webout::webout_state(out, "{}", {});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double unmapped = rss_mib();
  const std::size_t held = webout::image_bytes(out);
  webout::webout_stop(out);
  std::remove(image.c_str());
  ::rmdir(dir);
  if (got != static_cast<ssize_t>(r.size() * sizeof(Phase))) {
    std::printf("the clients gave no results\n");
    return 1;
  }
  const char* names[] = {"before", "during", "after"};
  std::printf("%d MiB image, %d readers that never read; another client polls estado every 20 ms\n", mib, readers);
  for (std::size_t i = 0; i < 3; ++i)
    std::printf("%-6s estado p50 %.1f ms, p95 %.1f ms, max %.1f ms (%ld answers, %ld failed); viewer's longest gap "
                "%.0f ms; memory %.0f MiB%s\n",
                names[i], r[i].p50, r[i].p95, r[i].worst, r[i].answers, r[i].failed, r[i].gap, rss[i],
                i == 1 ? " (highest)" : "");
  std::printf("memory at start %.0f MiB; after the image left the map %.0f MiB (image bytes held: %zu)\n", before,
              unmapped, held);

  return 0;
}

int serve_remote() {
  remote::Remote r([] { return std::chrono::steady_clock::now(); }, [] { return std::string("127.0.0.1"); });
  auto info = remote::remote_start(r, 0, "123456", false, [](const std::string&, Json) {});
  if (!info.ok()) {
    std::cerr << info.error() << "\n";
    return 1;
  }
  // A full bank: 8 layers of 8 clips, about what the phone polls in a show.
  Json view = {{"bank", 0}, {"banks", {"A", "B"}}, {"cols", 8}, {"bpm", 128}, {"master", 1}, {"black", false},
               {"xfade", 0.5}, {"sided", false}, {"linked", false}, {"knobs", Json::array()}, {"logo", nullptr}};
  Json layers = Json::array();
  for (int l = 0; l < 8; ++l) {
    Json clips = Json::array();
    for (int c = 0; c < 8; ++c)
      clips.push_back({{"id", "c" + std::to_string(l) + "x" + std::to_string(c) + "abcde"},
                       {"n", "Clip " + std::to_string(c + 1)}, {"hold", false}});
    layers.push_back({{"name", "Layer " + std::to_string(l + 1)}, {"op", 1}, {"act", 0}, {"wait", -1}, {"clips", clips}});
  }
  view["layers"] = layers;
  remote::remote_publish(r, view.dump(), {});
  std::string url = (*info)["url"];
  std::cout << url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2) << " " << view.dump().size()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  remote::remote_stop(r);
  return 0;
}

}  // namespace

// PIN guesses from many loopback addresses, 8 wrong ones per address (below
// each address's own lock-out), on keep-alive connections: how many are
// checked (401) and how many turned away (429) per second.
int guess_pins(int threads, int seconds) {
  auto r = std::make_shared<remote::Remote>();
  auto started = remote::remote_start(*r, 0, "735911", false, {});
  if (!started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  const std::string url = (*started)["url"];
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  std::atomic<long> checked{0}, refused{0}, other{0}, addresses{0};
  std::atomic<bool> stop{false};
  auto worker = [&](int t) {
    char buf[4096];
    for (long n = 0; !stop; ++n) {
      // 127.<t+1>.x.y: a new source address for every 8 guesses.
      const std::string src = "127." + std::to_string(t + 1) + "." + std::to_string((n >> 8) & 255) + "." +
                              std::to_string((n & 255) | 1);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, src.c_str(), &from.sin_addr);
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      to.sin_port = htons(port);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        continue;
      }
      ++addresses;
      for (int g = 0; g < 8 && !stop; ++g) {
        char req[128];
        int len = std::snprintf(req, sizeof req, "GET /state HTTP/1.1\r\nHost: 127.0.0.1:%u\r\nX-Pin: %06ld\r\n\r\n",
                                static_cast<unsigned>(port), (n * 8 + g) % 1000000);
        if (::send(fd, req, len, MSG_NOSIGNAL) != len) break;
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);  // the answers are small and come whole
        if (got <= 12) break;
        if (std::strncmp(buf + 9, "401", 3) == 0) ++checked;
        else if (std::strncmp(buf + 9, "429", 3) == 0) ++refused;
        else ++other;
      }
      ::close(fd);
    }
  };
  std::vector<std::thread> pool;
  const auto t0 = Clock::now();
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  remote::remote_stop(*r);
  const double rate = checked / wall;
  std::printf("PIN guesses from %ld loopback addresses, %d s: %ld checked (%.1f/s), %ld turned away (%.0f/s), %ld other\n",
              addresses.load(), seconds, checked.load(), rate, refused.load(), refused / wall, other.load());
  if (rate > 0)
    std::printf("expected time to find a random six-digit PIN at that rate: %.1f days\n", 500000 / rate / 86400);
  return 0;
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, int def) { return argc > i ? std::atoi(argv[i]) : def; };
  if (mode == "stream") return stream(arg(2, 4), arg(3, 30), arg(4, 200), arg(5, 10));
  if (mode == "images") return images(arg(2, 32), arg(3, 30), arg(4, 10));
  if (mode == "remote") return serve_remote();
  if (mode == "pins") return guess_pins(arg(2, 8), arg(3, 10));
  std::cerr << "usage: webout_bench stream [viewers] [fps] [kib] [seconds] | images [readers] [mib] [seconds] | remote | pins [threads] [seconds]\n";
  return 1;
}
