// Helper of bench/pack/run: makes test media and runs pack_media and
// list_media through the command table, printing wall-clock seconds.
//   pack_bench gen <dir> <MiB>         about MiB of videos and pictures
//   pack_bench names <dir> <count>     count small files with mixed names
//   pack_bench pack <dest> <file>...   one pack_media call
//   pack_bench list <dir> <runs>       median of runs list_media calls
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/tasks.hpp"
#include "pack/pack.hpp"

using namespace trelvix;

namespace {

using Clock = std::chrono::steady_clock;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

bool write_random(const std::string& path, std::size_t bytes, Rng& rng) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
  while (bytes > 0) {
    for (auto& w : buf) w = rng.next();
    std::size_t n = std::min(bytes, buf.size() * sizeof(std::uint64_t));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      return false;
    }
    bytes -= n;
  }
  return ::close(fd) == 0;
}

Outcome call(const std::string& name, Json args) {
  static TaskRuntime rt(1, 1);
  static Dispatcher d = [] {
    Dispatcher x(rt);
    add_pack_commands(x);
    return x;
  }();
  Call c;
  c.name = name;
  c.payload = std::move(args);
  std::promise<Outcome> p;
  auto f = p.get_future();
  d.dispatch(std::move(c), [&p](Outcome o) { p.set_value(std::move(o)); });
  return f.get();
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Mostly videos of 60 to 200 MiB, the rest pictures of 0.1 to 4 MiB.
int gen(const std::string& dir, std::size_t mib) {
  Rng rng{0x9E3779B97F4A7C15ull};
  std::size_t left = mib << 20, i = 0;
  const std::size_t pictures = left / 8;
  for (std::size_t made = 0; made < pictures; ++i) {
    std::size_t n = (100 << 10) + rng.next() % (4 << 20);
    if (!write_random(dir + "/foto" + std::to_string(i) + ".jpg", n, rng)) return 1;
    made += n;
    left -= std::min(left, n);
  }
  for (i = 0; left > 0; ++i) {
    std::size_t n = std::min(left, (std::size_t{60} << 20) + rng.next() % (std::size_t{140} << 20));
    if (!write_random(dir + "/clip" + std::to_string(i) + ".mp4", n, rng)) return 1;
    left -= n;
  }
  return 0;
}

int names(const std::string& dir, int count) {
  static const char* ext[] = {".mp4", ".MOV", ".png", ".jpg", ".webm", ".txt", ".mkv", ".JPEG"};
  for (int i = 0; i < count; ++i) {
    std::string name = (i % 3 ? "Toma " : "\xC3\x89scena ") + std::to_string(i * 7919 % count) + ext[i % 8];
    int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    ::close(fd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "gen") return gen(a[1], std::stoul(a[2]));
  if (a.size() == 3 && a[0] == "names") return names(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "pack") {
    std::vector<std::string> files(a.begin() + 2, a.end());
    auto t = Clock::now();
    Outcome o = call("pack_media", {{"files", files}, {"dest", a[1]}});
    double s = seconds_since(t);
    if (!o) return std::fprintf(stderr, "%s\n", o.error().c_str()), 1;
    std::printf("%.4f\n", s);
    return 0;
  }
  if (a.size() == 3 && a[0] == "list") {
    std::vector<double> times;
    std::size_t found = 0;
    for (int i = 0; i < std::stoi(a[2]); ++i) {
      auto t = Clock::now();
      Outcome o = call("list_media", {{"dir", a[1]}});
      times.push_back(seconds_since(t));
      if (!o) return std::fprintf(stderr, "%s\n", o.error().c_str()), 1;
      found = o.value()["folders"].size() + o.value()["files"].size();
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %zu\n", times[times.size() / 2], found);
    return 0;
  }
  std::fprintf(stderr, "usage: pack_bench gen|names|pack|list ...\n");
  return 2;
}
