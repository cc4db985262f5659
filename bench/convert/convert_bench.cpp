// One conversion through the convert_video command, timed from the call to
// its answer; or the converter's own arguments for the same conversion.
//   convert_bench run <input>        prints "<seconds> <events> <output>"
//   convert_bench args <input> <out> prints the arguments, one per line
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "convert/child.hpp"
#include "convert/converter.hpp"
#include "lib/tasks.hpp"

using namespace trelvix;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args" && argc == 4) {
    auto ffmpeg = convert::find_ffmpeg(convert::converter_folders());
    if (!ffmpeg) return std::fprintf(stderr, "%s\n", ffmpeg.error().c_str()), 1;
    auto listing = convert::run_capture(*ffmpeg, {"-hide_banner", "-encoders"});
    if (!listing) return 1;
    auto plans = convert::plans_for(listing->out);
    if (plans.empty()) return 1;
    std::printf("%s\n", ffmpeg->c_str());
    for (auto& a : convert::command_line(argv[2], plans[0], argv[3])) std::printf("%s\n", a.c_str());
    return 0;
  }
  if (mode != "run" || argc != 3) {
    std::fprintf(stderr, "usage: convert_bench run <input> | args <input> <output>\n");
    return 2;
  }
  TaskRuntime rt(2, 2);
  Dispatcher d(rt);
  convert::add_convert_commands(d);
  int events = 0;
  Call c;
  c.name = "convert_video";
  c.payload = Json{{"path", argv[2]}, {"id", "bench000"}};
  c.emit = [&events](const std::string&, Json) { ++events; };  // the task is the only sender
  std::promise<Outcome> p;
  auto f = p.get_future();
  auto t0 = std::chrono::steady_clock::now();
  d.dispatch(std::move(c), [&p](Outcome o) { p.set_value(std::move(o)); });
  Outcome o = f.get();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!o) return std::fprintf(stderr, "%s\n", o.error().c_str()), 1;
  std::printf("%.3f %d %s\n", secs, events, o.value().get<std::string>().c_str());
  return 0;
}
