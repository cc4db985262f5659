#include "converter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "child.hpp"
#include "lib/oserror.hpp"
#include "lib/paths.hpp"
#include "lib/tasks.hpp"

namespace trelvix::convert {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

std::optional<double> number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

bool regular_executable(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

const std::vector<std::string> kH264Audio = {"-c:a", "aac", "-b:a", "192k"};

std::vector<std::string> h264(const char* encoder, const char* rate) {
  return {"-c:v", encoder, "-b:v", rate, "-pix_fmt", "yuv420p"};
}

}  // namespace

std::vector<std::string> converter_folders() { return resource_folders(); }

Result<std::string> find_ffmpeg(const std::vector<std::string>& folders) {
  for (const auto& dir : folders)
    for (const char* rel : {"ffmpeg/ffmpeg", "resources/ffmpeg/ffmpeg", "ffmpeg"}) {
      std::string p = dir + "/" + rel;
      if (regular_executable(p)) return p;
    }
  return Error{kNoConverter};
}

bool encoder_listed(std::string_view listing, std::string_view name) {
  while (!listing.empty()) {
    auto nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view{} : listing.substr(nl + 1);
    // Second whitespace-separated field.
    const char* ws = " \t\r\f\v";
    auto a = line.find_first_not_of(ws);
    if (a == std::string_view::npos) continue;
    auto b = line.find_first_of(ws, a);
    if (b == std::string_view::npos) continue;
    auto c = line.find_first_not_of(ws, b);
    if (c == std::string_view::npos) continue;
    auto d = line.find_first_of(ws, c);
    if (line.substr(c, d == std::string_view::npos ? std::string_view::npos : d - c) == name) return true;
  }
  return false;
}

std::vector<EncodePlan> plans_for(std::string_view listing) {
  // libx264 takes the first slot: the platform's own H.264 encoder here.
  const std::vector<EncodePlan> all = {
      {h264("libx264", "12M"), kH264Audio, "libx264", "mp4"},
      {h264("libopenh264", "10M"), kH264Audio, "libopenh264", "mp4"},
      {h264("h264_nvenc", "12M"), kH264Audio, "h264_nvenc", "mp4"},
      {h264("h264_qsv", "12M"), kH264Audio, "h264_qsv", "mp4"},
      {h264("h264_amf", "12M"), kH264Audio, "h264_amf", "mp4"},
      {{"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "30", "-row-mt", "1", "-deadline", "realtime", "-cpu-used", "5",
        "-pix_fmt", "yuv420p"},
       {"-c:a", "libopus", "-b:a", "160k"},
       "libvpx-vp9",
       "webm"},
  };
  std::vector<EncodePlan> out;
  for (const auto& p : all)
    if (encoder_listed(listing, p.encoder)) out.push_back(p);
  return out;
}

std::string output_name(const std::string& input, const std::string& ext, int n) {
  fs::path p(input);
  std::string stem = p.has_filename() ? p.stem().string() : "";
  if (stem.empty()) stem = "video";
  return stem + (n > 1 ? " (convertido " + std::to_string(n) + ")." : " (convertido).") + ext;
}

std::vector<std::string> command_line(const std::string& input, const EncodePlan& plan, const std::string& output) {
  // The width is held to an even number too: H.264 in 4:2:0 refuses odd ones.
  std::vector<std::string> a = {"-hide_banner", "-nostdin", "-y",   "-i",
                                input,          "-map",     "0:v:0", "-map",
                                "0:a:0?",       "-vf",      "scale='min(1920,trunc(iw/2)*2)':-2"};
  a.insert(a.end(), plan.video.begin(), plan.video.end());
  a.insert(a.end(), plan.audio.begin(), plan.audio.end());
  if (plan.ext == "mp4") a.insert(a.end(), {"-movflags", "+faststart"});
  a.insert(a.end(), {"-progress", "pipe:1", "-nostats", output});
  return a;
}

std::optional<double> duration_of(std::string_view line) {
  auto at = line.find("Duration:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 9);
  rest = trim(rest.substr(0, rest.find(',')));
  double part[3];
  for (int i = 0; i < 3; ++i) {
    auto colon = rest.find(':');
    if ((i < 2) == (colon == std::string_view::npos)) return std::nullopt;
    auto v = number(rest.substr(0, colon));
    if (!v) return std::nullopt;
    part[i] = *v;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return part[0] * 3600 + part[1] * 60 + part[2];
}

std::optional<int> progress_of(std::string_view line, double duration) {
  if (line.size() <= 11) return std::nullopt;
  if (line.rfind("out_time_us=", 0) != 0 && line.rfind("out_time_ms=", 0) != 0) return std::nullopt;
  auto us = number(trim(line.substr(12)));
  if (!(duration > 0) || !us || std::isnan(*us)) return std::nullopt;
  return static_cast<int>(std::floor(std::min(99.0, std::max(0.0, *us / 1e6 / duration * 100))));
}

bool listing_line(std::string_view line) {
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return true;
  for (std::string_view head : {"Input #", "Output #", "Stream mapping:", "Press [q]"})
    if (line.substr(0, head.size()) == head) return true;
  return false;
}

bool input_fault(std::string_view line, std::string_view input) {
  // The converter names the input before the reason when it cannot open it.
  if (!input.empty() && line.size() > input.size() + 1 && line.substr(0, input.size()) == input &&
      line.substr(input.size(), 2) == ": ")
    return true;
  return line.find("matches no streams") != std::string_view::npos ||
         line.find("does not contain any stream") != std::string_view::npos;
}

std::string error_detail(const std::vector<std::string>& faults, const std::vector<std::string>& errors,
                         const std::vector<std::string>& last) {
  std::string out;
  auto add = [&out](const std::string& l) { out += (out.empty() ? "" : " | ") + l; };
  for (const auto& l : faults) add(l);
  for (const auto& l : errors)
    if (std::find(faults.begin(), faults.end(), l) == faults.end()) add(l);
  for (const auto& l : last)
    if (listing_line(l) || errors.empty()) add(l);
  return out;
}

void emit_convert_progress(const EventSink& emit, const std::string& id, int pct) {
  if (!emit) return;
  try {
    Json p = Json::object();
    p["id"] = id;
    p["pct"] = pct;
    emit("qz-convert", std::move(p));
  } catch (...) {
  }
}

WorkerPlaces default_places() { return {app_data_dir() + "/Convertidos"}; }

namespace {

// The input's folder when a file can be made there; the probe gets a name of
// its own so that no file of the user's is ever truncated or removed.
bool writable_folder(const fs::path& dir) {
  std::string probe = (dir.empty() ? fs::path(".") : dir).string() + "/.qz-prueba-XXXXXX";
  int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// What one attempt left behind, shared with its error-stream reader.
struct Shared {
  std::mutex dm;
  double duration = 0;
  std::mutex lm;
  std::deque<std::string> lines;   // the last lines, whatever they are
  std::deque<std::string> errors;  // the last of the converter's own messages
  std::deque<std::string> faults;  // those that say the input cannot be used
};

void keep_last(std::deque<std::string>& d, const std::string& line) {
  d.push_back(line);
  if (d.size() > 6) d.pop_front();
}

void read_errors(int fd, const std::string& input, Shared& sh) {
  for_each_line(fd, [&sh, &input](const std::string& line) {
    if (auto d = duration_of(line)) {
      std::lock_guard lk(sh.dm);
      if (sh.duration == 0) sh.duration = *d;
    }
    std::lock_guard lk(sh.lm);
    keep_last(sh.lines, line);
    if (!listing_line(line)) keep_last(sh.errors, line);
    if (input_fault(line, input)) keep_last(sh.faults, line);
  });
}

struct Attempt {
  enum { ok, failed, fatal } how = failed;
  std::string text;  // the attempt's error lines; fatal: the whole error
  bool input_fault = false;
};

Attempt run_attempt(const std::string& ffmpeg, const std::string& input, const std::vector<std::string>& args,
                    const std::function<void(int)>& progress) {
  auto started = Child::start(ffmpeg, args);
  if (!started) return {Attempt::fatal, started.error()};
  Child& child = *started;
  Shared sh;
  const int errfd = child.take_err();
  std::thread reader([&sh, &input, errfd] {
    read_errors(errfd, input, sh);
    ::close(errfd);
  });
  // Whatever happens here, the reader is joined, the child first ended.
  struct Join {
    std::thread& t;
    Child& c;
    ~Join() {
      if (t.joinable()) {
        c.kill();
        t.join();
      }
    }
  } join{reader, child};

  std::optional<int> last;
  for_each_line(child.out_fd(), [&](const std::string& line) {
    double d;
    {
      std::lock_guard lk(sh.dm);
      d = sh.duration;
    }
    auto pct = progress_of(line, d);
    if (pct && pct != last) {
      last = pct;
      progress(*pct);
    }
  });
  auto code = child.wait();
  if (!code) return {Attempt::fatal, code.error()};
  reader.join();
  std::string detail =
      error_detail({sh.faults.begin(), sh.faults.end()}, {sh.errors.begin(), sh.errors.end()}, {sh.lines.begin(), sh.lines.end()});
  return {*code == 0 ? Attempt::ok : Attempt::failed, detail, !sh.faults.empty()};
}

// Each output carries the path of its source in an extended attribute, so
// that converting the same source again replaces its own output and nothing
// else. A file without it (another program's, or a disk that keeps no such
// attributes) is never replaced.
constexpr const char* kSourceAttr = "user.trelvix.fuente";

std::string source_key(const std::string& input) {
  char real[PATH_MAX];
  return ::realpath(input.c_str(), real) ? std::string(real) : fs::absolute(input).lexically_normal().string();
}

bool made_from(const fs::path& out, const std::string& key) {
  std::string v(key.size() + 1, '\0');
  ssize_t n = ::lgetxattr(out.c_str(), kSourceAttr, v.data(), v.size());
  return n == static_cast<ssize_t>(key.size()) && v.compare(0, key.size(), key) == 0;
}

// Moves a finished file to a name nothing holds; EEXIST when one does.
int move_to_free_name(const std::string& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Filesystems without that kind of rename: a second name, then the first goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The finished file under the first name that is free or holds an earlier
// conversion of the same source: "clip (convertido).mp4", then
// "clip (convertido 2).mp4", ... The path, or an error text.
Result<std::string> place_output(const std::string& part, const fs::path& folder, const std::string& input,
                                 const std::string& ext) {
  const std::string key = source_key(input);
  // Marked before it gets its name, so the name never holds an unmarked output.
  (void)::setxattr(part.c_str(), kSourceAttr, key.data(), key.size(), 0);
  for (int n = 1; n < 10000; ++n) {
    const fs::path out = folder / output_name(input, ext, n);
    struct stat st{};
    if (::lstat(out.c_str(), &st) != 0) {
      int e = move_to_free_name(part, out);
      if (e == 0) return out.string();
      if (e != EEXIST) return Error{os_error_text(e)};
      continue;  // taken meanwhile
    }
    if (S_ISREG(st.st_mode) && made_from(out, key)) {
      if (::rename(part.c_str(), out.c_str()) != 0) return Error{os_error_text(errno)};
      return out.string();
    }
  }
  return Error{os_error_text(EEXIST)};
}

bool nonempty_file(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

Result<std::string> convert_worker(const std::string& ffmpeg, const std::string& input,
                                   const std::function<void(int)>& progress, const WorkerPlaces& places) {
  auto probe = run_capture(ffmpeg, {"-hide_banner", "-encoders"});
  if (!probe) return Error{probe.error()};
  const auto plans = plans_for(probe->out);
  if (plans.empty()) return Error{kNoEncoder};

  std::string last_error;
  for (const auto& plan : plans) {
    fs::path folder = fs::path(input).parent_path();
    if (!writable_folder(folder)) {
      std::error_code ec;
      fs::create_directories(places.fallback, ec);  // a failure shows in the run
      folder = places.fallback;
    }
    // The converter writes a file of this attempt's own; only a finished one
    // takes an output name, so a failure never costs an earlier good result.
    std::string part = (folder.empty() ? fs::path(".") : folder).string() + "/.convirtiendo-XXXXXX." + plan.ext;
    int fd = ::mkostemps(part.data(), static_cast<int>(plan.ext.size()) + 1, O_CLOEXEC);
    if (fd < 0) {
      last_error = plan.encoder + ": " + os_error_text(errno);
      continue;
    }
    ::close(fd);
    Attempt a = run_attempt(ffmpeg, input, command_line(input, plan, part), progress);
    if (a.how == Attempt::ok && nonempty_file(part)) {
      auto placed = place_output(part, folder, input, plan.ext);
      if (!placed) {
        ::unlink(part.c_str());
        return placed;
      }
      progress(100);
      return placed;
    }
    ::unlink(part.c_str());
    if (a.how == Attempt::fatal) return Error{a.text};
    last_error = plan.encoder + ": " + a.text;
    // An input that cannot be read, or has no picture, fails every encoder alike.
    if (a.input_fault) break;
  }
  return Error{kFailedLead + last_error};
}

void add_convert_commands(Dispatcher& d) {
  d.add({"convert_available", false, [](const Call&) -> Outcome {
           return Json(find_ffmpeg(converter_folders()).ok());
         }});

  TaskRuntime* rt = &d.tasks();
  d.add({"convert_video", true, [rt](const Call& c) -> Outcome {
           Args a(c);
           auto path = a.text("path");
           if (!path) return fail(path.error());
           auto id = a.text("id");
           if (!id) return fail(id.error());
           auto ffmpeg = find_ffmpeg(converter_folders());
           if (!ffmpeg) return fail(ffmpeg.error());
           std::error_code ec;
           if (!fs::is_regular_file(*path, ec)) return fail(kNoFile);
           auto out = rt->run_blocking([&] {
             return convert_worker(
                 *ffmpeg, *path, [&](int pct) { emit_convert_progress(c.emit, *id, pct); }, default_places());
           });
           if (!out) return fail(out.error());
           return Json(*out);
         }});
}

}  // namespace trelvix::convert
