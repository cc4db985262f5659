// Temp folders, a scripted stand-in converter and command calls for the
// conversion tests.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../common/files.hpp"
#include "../common/settle.hpp"
#include "convert/converter.hpp"
#include "lib/dispatch.hpp"
#include "lib/tasks.hpp"

namespace converttest {

namespace fs = std::filesystem;
using trelvix::Call;
using trelvix::Json;
using trelvix::Outcome;

using trelvixtest::put;
using trelvixtest::slurp;

struct TempDir : trelvixtest::TempDir {
  TempDir() : trelvixtest::TempDir("convert") {}
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t a = 0;
  for (std::size_t nl; (nl = text.find('\n', a)) != std::string::npos; a = nl + 1) out.push_back(text.substr(a, nl - a));
  if (a < text.size()) out.push_back(text.substr(a));
  return out;
}

// How the stand-in converter behaves.
struct Fake {
  std::string encoders = "libx264 libvpx-vp9";  // listed, in this order
  std::string duration = "00:00:10.00";         // after "Duration:"; "N/A" for none
  std::string fail = "";                        // encoders whose attempts exit 1
  std::string progress = "0 1000000 2500000 2500000 5000000 9990000 20000000";  // out_time_us values
  bool flood = false;  // ill-formed UTF-8 and more than a pipe's worth on both streams
  std::string extra;   // shell lines run before the conversion
};

// Writes a POSIX shell script at `path` that logs each run's arguments (one
// per line, runs separated by "--") into `log`, answers "-encoders" with a
// canned listing and otherwise acts a conversion: error-stream lines with
// the duration, progress lines, a partial or whole output at its last argument.
inline void write_fake(const std::string& path, const std::string& log, const Fake& f) {
  std::string s = "#!/bin/sh\n";
  s += "LOG='" + log + "'\n";
  s += "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$LOG\"; done; echo -- >> \"$LOG\"\n";
  s += "if [ \"$2\" = -encoders ]; then\n";
  s += "  echo 'Encoders:'\n  echo ' V..... = Video'\n  echo ' ------'\n";
  s += "  for e in " + f.encoders + "; do echo \" V....D $e             some encoder ($e)\"; done\n";
  s += "  echo ' A....D aac                  AAC (Advanced Audio Coding)'\n  exit 0\nfi\n";
  s += "for a in \"$@\"; do out=\"$a\"; done\n";
  s += "enc=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -c:v ] && enc=\"$a\"; prev=\"$a\"; done\n";
  s += f.extra + "\n";
  s += "echo \"Input #0, avi, from 'x':\" >&2\n";
  s += "echo '  Duration: " + f.duration + ", start: 0.000000, bitrate: 1000 kb/s' >&2\n";
  s += "sleep 0.2\n";  // the duration is read by another thread than the progress
  if (f.flood) {
    s += "printf 'bad \\377\\376 bytes\\n' >&2\nprintf 'bad \\377 out\\n'\n";
    s += "head -c 300000 /dev/zero | tr '\\0' e >&2; echo >&2\n";
    s += "head -c 300000 /dev/zero | tr '\\0' o; echo\n";
  }
  s += "printf 'partial' > \"$out\"\n";
  s += "echo out_time_us=N/A\n";
  s += "for us in " + f.progress + "; do echo \"out_time_us=$us\"; echo \"out_time_ms=$us\"; echo progress=continue; done\n";
  s += "for e in " + f.fail + "; do if [ \"$e\" = \"$enc\" ]; then\n";
  s += "  i=1; while [ $i -le 8 ]; do echo \"error line $i of $enc\" >&2; i=$((i+1)); done; exit 1\nfi; done\n";
  s += "printf 'whole output of %s' \"$enc\" > \"$out\"\necho progress=end\nexit 0\n";
  put(path, s, true);
}

// The arguments of each logged run.
inline std::vector<std::vector<std::string>> runs_of(const std::string& log) {
  std::vector<std::vector<std::string>> out(1);
  for (auto& l : lines_of(slurp(log))) {
    if (l == "--") out.emplace_back();
    else out.back().push_back(l);
  }
  out.pop_back();
  return out;
}

// Progress values handed out by one conversion, in order.
struct Progress {
  std::mutex m;
  std::vector<int> v;
  std::function<void(int)> sink() {
    return [this](int p) {
      std::lock_guard lk(m);
      v.push_back(p);
    };
  }
};

// Calls a command through the dispatcher, collecting its events.
struct Commands {
  trelvix::TaskRuntime rt{2, 2};
  trelvix::Dispatcher d{rt};
  std::mutex m;
  std::vector<std::pair<std::string, Json>> events;
  Commands() { trelvix::convert::add_convert_commands(d); }

  Outcome run(const std::string& name, Json args) {
    Call c;
    c.name = name;
    c.payload = std::move(args);
    c.emit = [this](const std::string& ev, Json payload) {
      std::lock_guard lk(m);
      events.emplace_back(ev, std::move(payload));
    };
    return trelvixtest::settle(d, std::move(c));
  }
};

}  // namespace converttest
