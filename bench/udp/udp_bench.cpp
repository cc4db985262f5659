// Art-Net input under a steady stream: frames go to the receiver on
// 127.0.0.1:6454 at a fixed rate, each changing one channel, so every frame
// the receiver handles gives exactly one qz-dmx event.
//   udp_bench [packets per second = 2000] [seconds = 10]
// Or a flood against receivers running elsewhere (the real program, driven
// by flood.js): OSC bundles of 160 messages to 127.0.0.1:<osc port> and
// Art-Net frames of changing universes and levels to 127.0.0.1:6454, each
// from a thread of its own as fast as they go.
//   udp_bench flood <osc port> [seconds = 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/artnet.hpp"
#include "control/control.hpp"
#include "control/mailbox.hpp"

using namespace trelvix;
using namespace trelvix::control;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

namespace {

std::vector<std::uint8_t> padded(const std::string& s) {
  std::vector<std::uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  while (b.size() % 4) b.push_back(0);
  return b;
}

// A bundle just under the receiver's 4096 bytes: 160 faders, or 160 triggers.
std::vector<std::uint8_t> osc_bundle(bool faders, float value) {
  std::vector<std::uint8_t> out = padded("#bundle");
  out.resize(out.size() + 8, 0);  // time tag
  for (int i = 0; i < 160; ++i) {
    std::vector<std::uint8_t> m = padded((faders ? "/qz/f" : "/qz/t") + std::to_string(i));
    if (faders) {
      auto tags = padded(",f");
      m.insert(m.end(), tags.begin(), tags.end());
      std::uint32_t bits;
      std::memcpy(&bits, &value, 4);
      for (int k = 3; k >= 0; --k) m.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(m.size() >> (8 * k)));
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

int flood(std::uint16_t osc_port, long seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> osc_sent{0}, artnet_sent{0};
  auto sender = [&](std::uint16_t port, bool osc) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::vector<std::vector<std::uint8_t>> packets;
    if (osc) {
      for (int i = 0; i < 16; ++i) packets.push_back(osc_bundle(i % 2 == 0, float(i + 1) / 17));
    } else {
      std::vector<std::uint8_t> levels(kDmxChannels);
      for (int i = 0; i < 256; ++i) {
        for (std::size_t c = 0; c < levels.size(); ++c) levels[c] = static_cast<std::uint8_t>((i * 31 + c * 7) & 255);
        packets.push_back(encode_artdmx(static_cast<std::uint16_t>(i % 64), levels));
      }
    }
    for (long n = 0; !stop; ++n) {
      const auto& p = packets[n % packets.size()];
      if (::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
        ++(osc ? osc_sent : artnet_sent);
    }
    ::close(fd);
  };
  std::thread a(sender, osc_port, true), b(sender, kArtNetPort, false);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  a.join();
  b.join();
  std::printf("{\"osc_bundles\":%ld,\"osc_messages\":%ld,\"artnet_frames\":%ld}\n", osc_sent.load(),
              osc_sent.load() * 160, artnet_sent.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "flood")
    return flood(static_cast<std::uint16_t>(std::atoi(argv[2])), argc > 3 ? std::atol(argv[3]) : 10);
  const long rate = argc > 1 ? std::atol(argv[1]) : 2000;
  const long seconds = argc > 2 ? std::atol(argv[2]) : 10;
  const long total = rate * seconds;

  std::atomic<long> events{0}, pairs{0};
  EventSink sink = [&](const std::string& name, Json payload) {
    (void)payload.dump();  // the shell serialises every payload
    pairs += static_cast<long>(payload["changes"].size());
    ++events;
  };
  Control c;
  if (auto r = artnet_start(c, false, paced_sink_of(sink, {})); !r) {
    std::fprintf(stderr, "artnet_start: %s\n", r.error().c_str());
    return 1;
  }
  clockid_t receiver_cpu;
  {
    auto slot = c.artnet.lock();
    pthread_getcpuclockid((**slot)->native_handle(), &receiver_cpu);
  }

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kArtNetPort);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  auto send = [&](const std::vector<std::uint8_t>& p) {
    return ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(p.size());
  };

  std::vector<std::uint8_t> levels(kDmxChannels, 0);
  send(encode_artdmx(0, levels));  // the reference frame: no event
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const double cpu0 = cpu_seconds(receiver_cpu);
  const auto t0 = Clock::now();
  const auto step = std::chrono::nanoseconds(1'000'000'000 / rate);
  long sent = 0, send_errors = 0;
  for (long i = 0; i < total; ++i) {
    std::this_thread::sleep_until(t0 + i * step);
    std::uint8_t& level = levels[i % kDmxChannels];
    level = level ? 0 : 255;
    if (send(encode_artdmx(0, levels))) ++sent;
    else ++send_errors;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the last frames in
  const double cpu = cpu_seconds(receiver_cpu) - cpu0;
  artnet_stop(c);
  ::close(fd);

  std::printf("Art-Net input, %ld packets/s of 530 bytes for %ld s on 127.0.0.1:%u\n", rate, seconds, kArtNetPort);
  std::printf("  sent %ld in %.2f s (%ld send errors)\n", sent, wall, send_errors);
  std::printf("  handled %ld (one event each, %ld changes), lost %ld\n", events.load(), pairs.load(),
              sent - events.load());
  std::printf("  receiver thread CPU: %.3f s (%.2f %% of one core, %.1f us per packet)\n", cpu, 100 * cpu / wall,
              sent ? 1e6 * cpu / sent : 0.0);
  return events.load() == sent ? 0 : 2;
}
