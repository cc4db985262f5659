// Art-Net input under a steady stream: frames go to the receiver on
// 127.0.0.1:6454 at a fixed rate, each changing one channel, so every frame
// the receiver handles gives exactly one qz-dmx event.
//   udp_bench [packets per second = 2000] [seconds = 10]
// Or a flood against receivers running elsewhere (the real program, driven
// by flood.js), each kind from a thread of its own as fast as it goes:
// OSC bundles of 4 KiB to 127.0.0.1:<osc port> (the show's faders, or 160
// triggers), single OSC messages (the same one datagram each), Art-Net frames of
// changing universes and levels to 127.0.0.1:6454, or bundles and Art-Net
// together (all).
//   udp_bench flood <osc port> [seconds = 10] [all | bundles | messages | artnet]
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

// Faders of the default show that a flood moves (the page acts on each).
const char* const kFaders[] = {
    "master",          "crossfader",      "audio",           "knob/1",          "knob/2",
    "knob/3",          "knob/4",          "knob/5",          "knob/6",          "knob/7",
    "knob/8",          "layer/1/opacity", "layer/2/opacity", "layer/3/opacity", "layer/4/opacity",
    "layer/1/volume",  "layer/2/volume",  "layer/3/volume",  "layer/4/volume",
};

// Message i of a bundle: a fader of the show with a float, or a trigger
// without arguments (at an address that names nothing, so it acts on nothing).
std::vector<std::uint8_t> osc_message(bool fader, int i, float value) {
  std::vector<std::uint8_t> m =
      padded(fader ? std::string("/qz/") + kFaders[i % std::size(kFaders)] : "/qz/t" + std::to_string(i));
  if (fader) {
    auto tags = padded(",f");
    m.insert(m.end(), tags.begin(), tags.end());
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int k = 3; k >= 0; --k) m.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return m;
}

// A bundle that fills the receiver's 4096 bytes: faders or triggers, as
// many as fit (160 triggers); with the number of messages in it.
std::pair<std::vector<std::uint8_t>, long> osc_bundle(bool faders, float value) {
  std::vector<std::uint8_t> out = padded("#bundle");
  out.resize(out.size() + 8, 0);  // time tag
  long n = 0;
  for (int i = 0;; ++i) {
    std::vector<std::uint8_t> m = osc_message(faders, i, value);
    if (out.size() + 4 + m.size() > kOscBuffer) break;
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(m.size() >> (8 * k)));
    out.insert(out.end(), m.begin(), m.end());
    ++n;
  }
  return {out, n};
}

int flood(std::uint16_t osc_port, long seconds, const std::string& kind) {
  const bool bundles = kind == "all" || kind == "bundles";
  const bool messages = kind == "messages";
  const bool artnet = kind == "all" || kind == "artnet";
  if (!bundles && !messages && !artnet) {
    std::fprintf(stderr, "unknown flood: %s\n", kind.c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> osc_sent{0}, osc_messages{0}, artnet_sent{0};
  auto sender = [&](std::uint16_t port, bool osc) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::vector<std::pair<std::vector<std::uint8_t>, long>> packets;  // datagram, messages in it
    if (osc && messages) {
      for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 160; ++i)
          for (bool fader : {true, false}) packets.emplace_back(osc_message(fader, i, float(v + 1) / 5), 1);
    } else if (osc) {
      for (int i = 0; i < 16; ++i) packets.push_back(osc_bundle(i % 2 == 0, float(i + 1) / 17));
    } else {
      std::vector<std::uint8_t> levels(kDmxChannels);
      for (int i = 0; i < 256; ++i) {
        for (std::size_t c = 0; c < levels.size(); ++c) levels[c] = static_cast<std::uint8_t>((i * 31 + c * 7) & 255);
        packets.emplace_back(encode_artdmx(static_cast<std::uint16_t>(i % 64), levels), 0);
      }
    }
    for (long n = 0; !stop; ++n) {
      const auto& [p, count] = packets[n % packets.size()];
      if (::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
        if (osc) {
          ++osc_sent;
          osc_messages += count;
        } else {
          ++artnet_sent;
        }
      }
    }
    ::close(fd);
  };
  std::vector<std::thread> threads;
  if (bundles || messages) threads.emplace_back(sender, osc_port, true);
  if (artnet) threads.emplace_back(sender, kArtNetPort, false);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  std::printf("{\"osc_datagrams\":%ld,\"osc_messages\":%ld,\"artnet_frames\":%ld}\n", osc_sent.load(),
              osc_messages.load(), artnet_sent.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "flood")
    return flood(static_cast<std::uint16_t>(std::atoi(argv[2])), argc > 3 ? std::atol(argv[3]) : 10,
                 argc > 4 ? argv[4] : "all");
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
