#include "recorder.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <utility>

#include "convert/converter.hpp"
#include "lib/tasks.hpp"

namespace trelvix::record {

namespace {

// Frames waiting for the converter beyond this are dropped (the next frame
// fills their slots), so a converter that falls behind never costs memory.
constexpr std::size_t kMaxQueuedFrames = 90;
constexpr std::size_t kMaxQueuedSound = 64;
constexpr std::size_t kMaxQueuedUnits = 90;
// Sound comes after the frames of the same moment: it is sent in
// quarter-second pieces, and a busy page takes it from the audio thread late.
// Only sound this far behind the frames' clock is taken as not coming and
// filled with silence, up to kSoundFillMs behind (the converter holds the
// frames meanwhile, up to ten seconds).
constexpr double kSoundLateMs = 3000;
constexpr double kSoundFillMs = 2500;
// Sound placed this far ahead of the frames' clock is not believed.
constexpr double kSoundLeadMs = 5000;

}  // namespace

std::vector<std::string> command_line(const Options& o) {
  const std::string bits = std::to_string(o.bits);
  std::vector<std::string> a = {"-hide_banner", "-nostdin", "-loglevel", "error"};
  // The picture's size is in its first unit or frame: probing more (by
  // bytes, or by time for small units of a still picture) only holds the
  // first piece back.
  if (o.h264)
    a.insert(a.end(), {"-f", "mpegts"});
  else
    a.insert(a.end(), {"-f", "image2pipe", "-c:v", "mjpeg", "-framerate", std::to_string(kFps)});
  a.insert(a.end(), {"-probesize", "32768", "-analyzeduration", "100000", "-i", "pipe:3"});
  // Raw sound has nothing to find out: probing it would only hold the start back.
  if (o.rate > 0)
    a.insert(a.end(), {"-f", "s16le", "-ar", std::to_string(o.rate), "-ac", std::to_string(o.channels),
                       "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:4"});
  a.insert(a.end(), {"-map", "0:v"});
  if (o.rate > 0) a.insert(a.end(), {"-map", "1:a"});
  // Encoded pictures are only muxed. Otherwise: H.264 wants even sizes and
  // 4:2:0; one key frame a second makes one fragment a second, so every take
  // has something to give (the page's encoder is asked for the same).
  if (o.h264)
    a.insert(a.end(), {"-c:v", "copy"});
  else
    a.insert(a.end(), {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p",
                     "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                     "-b:v", bits, "-maxrate", bits, "-bufsize", std::to_string(2ull * o.bits),
                     "-g", std::to_string(kFps), "-keyint_min", std::to_string(kFps), "-sc_threshold", "0"});
  if (o.rate > 0) a.insert(a.end(), {"-c:a", "aac", "-b:a", "160k"});
  a.insert(a.end(), {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "pipe:1"});
  return a;
}

bool starts_stream(const Bytes& u) {
  const std::size_t n = u.size();
  if (n < 4 || u[0] != 0 || u[1] != 0 || !(u[2] == 1 || (u[2] == 0 && u[3] == 1))) return false;
  for (std::size_t i = 0; i + 3 < n; ++i) {
    if (u[i] != 0 || u[i + 1] != 0 || u[i + 2] != 1) continue;
    const int type = u[i + 3] & 0x1F;
    if (type == 5) return true;
    if (type == 1) return false;  // the first picture is not an IDR one
  }
  return false;
}

std::uint64_t copies_for(double at_ms, std::uint64_t next) {
  if (!(at_ms >= 0)) at_ms = 0;
  const auto slot = static_cast<std::uint64_t>(std::floor(at_ms * kFps / 1000.0));
  return slot < next ? 0 : slot - next + 1;
}

SoundPlace place_sound(std::uint64_t written, std::uint64_t at, std::uint64_t count) {
  if (at >= written) return {at - written, 0};
  return {0, std::min(count, written - at)};
}

// A queue of byte blocks that one thread writes into a pipe of the converter.
struct Recording::Feed {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::shared_ptr<const Bytes>> q;
  bool closed = false;
  bool broken = false;  // the converter no longer reads
  int fd;
  std::thread t;

  explicit Feed(int fd_) : fd(fd_) {
    t = std::thread([this] { run(); });
  }
  ~Feed() {
    close();
    if (t.joinable()) t.join();
  }
  std::size_t queued() {
    std::lock_guard l(m);
    return q.size();
  }
  bool push(std::shared_ptr<const Bytes> b, std::size_t copies = 1) {
    std::lock_guard l(m);
    if (closed || broken) return false;
    for (std::size_t i = 0; i < copies; ++i) q.push_back(b);
    cv.notify_one();
    return true;
  }
  void close() {
    std::lock_guard l(m);
    closed = true;
    cv.notify_one();
  }
  void run() {
    for (;;) {
      std::shared_ptr<const Bytes> b;
      {
        std::unique_lock l(m);
        cv.wait(l, [this] { return closed || !q.empty(); });
        if (q.empty()) break;
        b = std::move(q.front());
        q.pop_front();
      }
      std::size_t done = 0;
      while (done < b->size()) {
        ssize_t n = ::write(fd, b->data() + done, b->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      if (done < b->size()) {
        std::lock_guard l(m);
        broken = true;
        q.clear();
        break;
      }
    }
    ::close(fd);  // the converter sees the end of this input
  }
};

Recording::Recording(convert::Child child, const Options& o) : child_(std::move(child)), opts_(o) {}

Result<std::unique_ptr<Recording>> Recording::start(const std::string& ffmpeg, const Options& o) {
  auto child = convert::Child::start(ffmpeg, command_line(o), o.rate > 0 ? 2 : 1);
  if (!child) return Error{child.error()};
  std::unique_ptr<Recording> r(new Recording(std::move(*child), o));
  r->video_ = std::make_unique<Feed>(r->child_.take_in(0));
  if (o.rate > 0) r->audio_ = std::make_unique<Feed>(r->child_.take_in(1));
  Recording* self = r.get();
  self->out_reader_ = std::thread([self] {
    std::uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(self->child_.out_fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard l(self->m_);
      self->muxed_.insert(self->muxed_.end(), buf, buf + n);
    }
    self->reader_done();
  });
  const int err = self->child_.take_err();
  self->err_reader_ = std::thread([self, err] {
    convert::for_each_line(err, [self](const std::string& line) {
      if (line.empty()) return;
      std::lock_guard l(self->m_);
      self->last_line_ = line;
    });
    ::close(err);
    self->reader_done();
  });
  return r;
}

// The run has ended once both of its streams have: its last error line is
// then in, for the failure text.
void Recording::reader_done() {
  std::lock_guard l(m_);
  if (++readers_done_ < 2) return;
  ended_ = true;
  ended_cv_.notify_all();
}

Recording::~Recording() {
  if (!finished_) child_.kill();
  end_now();
}

void Recording::end_now() {
  video_.reset();
  audio_.reset();
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

std::string Recording::failure() const {
  return kStoppedLead + (last_line_.empty() ? std::string("Terminó sin dar razones.") : last_line_);
}

Result<bool> Recording::frame(Bytes jpeg, double at_ms) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return Error{kNotJpeg};
  {
    std::lock_guard l(m_);
    if (ended_) return Error{failure()};
  }
  const std::uint64_t copies = copies_for(at_ms, next_slot_);
  if (copies == 0) return true;
  if (video_->queued() > kMaxQueuedFrames) return true;
  auto picture = std::make_shared<const Bytes>(std::move(jpeg));
  if (!video_->push(picture, copies)) return true;
  last_frame_ = std::move(picture);
  next_slot_ += copies;
  clock_ms_ = std::max(clock_ms_, at_ms);
  keep_sound_up();
  return true;
}

Result<bool> Recording::unit(const Bytes& annexb, double at_ms) {
  if (annexb.size() < 4 || annexb[0] != 0 || annexb[1] != 0) return Error{kNotH264};
  {
    std::lock_guard l(m_);
    if (ended_) return Error{failure()};
  }
  if (!std::isfinite(at_ms)) at_ms = clock_ms_;
  const bool idr = starts_stream(annexb);
  if (video_->queued() > kMaxQueuedUnits) skipping_ = true;
  if (skipping_ && !idr) return true;
  auto packets = std::make_shared<Bytes>();
  ts_.unit(annexb, at_ms, idr, *packets);
  if (!video_->push(std::move(packets))) return true;
  skipping_ = false;
  clock_ms_ = std::max(clock_ms_, at_ms);
  keep_sound_up();
  return true;
}

void Recording::keep_sound_up() {
  // Sound that has not come (a silent or suspended source) is silence, so
  // the converter never waits on it with the frames.
  if (audio_ && sound_bytes_ < bytes_at(clock_ms_ - kSoundLateMs)) silence_to(clock_ms_ - kSoundFillMs);
}

std::uint64_t Recording::bytes_at(double ms) const {
  const std::uint64_t frame_bytes = 2ull * opts_.channels;
  if (!(ms > 0)) return 0;
  return static_cast<std::uint64_t>(std::llround(ms * opts_.rate / 1000.0)) * frame_bytes;
}

void Recording::silence_to(double ms) {
  const std::uint64_t want = bytes_at(ms);
  if (want <= sound_bytes_) return;
  if (audio_->push(std::make_shared<const Bytes>(want - sound_bytes_, 0))) sound_bytes_ = want;
}

Result<bool> Recording::sound(Bytes pcm, std::int64_t at) {
  if (!audio_) return Error{kNoSound};
  const std::uint64_t frame_bytes = 2ull * opts_.channels;
  pcm.resize(pcm.size() - pcm.size() % frame_bytes);
  if (pcm.empty()) return true;
  if (at > static_cast<std::int64_t>(bytes_at(clock_ms_ + kSoundLeadMs) / frame_bytes)) return true;
  const std::uint64_t from = at < 0 ? sound_bytes_ : static_cast<std::uint64_t>(at) * frame_bytes;
  if (from + pcm.size() > bytes_at(clock_ms_ + kSoundLeadMs) || audio_->queued() > kMaxQueuedSound) return true;
  const SoundPlace p = place_sound(sound_bytes_ / frame_bytes, from / frame_bytes, pcm.size() / frame_bytes);
  if (p.skip * frame_bytes >= pcm.size()) return true;
  if (p.silence && !audio_->push(std::make_shared<const Bytes>(p.silence * frame_bytes, 0))) return true;
  sound_bytes_ += p.silence * frame_bytes;
  if (p.skip) pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(p.skip * frame_bytes));
  const auto n = pcm.size();
  if (audio_->push(std::make_shared<const Bytes>(std::move(pcm)))) sound_bytes_ += n;
  return true;
}

Result<Bytes> Recording::take() {
  std::lock_guard l(m_);
  if (muxed_.empty() && ended_ && !finished_) return Error{failure()};
  return std::exchange(muxed_, Bytes{});
}

Result<Bytes> Recording::finish(std::chrono::milliseconds limit, double end_ms) {
  if (last_frame_ && end_ms > 0 && !opts_.h264) {
    const auto end_slot = static_cast<std::uint64_t>(std::llround(std::min(end_ms, 36e6) * kFps / 1000.0));
    if (end_slot > next_slot_) {
      const auto copies = std::min<std::uint64_t>(end_slot - next_slot_, 10ull * kFps);
      if (video_->push(last_frame_, copies)) next_slot_ += copies;
    }
  }
  // The sound ends with the picture, which lasts at most 10 s past its last frame.
  if (audio_ && end_ms > 0) silence_to(std::min(end_ms, clock_ms_ + 10000));
  video_->close();
  if (audio_) audio_->close();
  bool in_time;
  {
    std::unique_lock l(m_);
    in_time = ended_cv_.wait_for(l, limit, [this] { return ended_; });
  }
  if (!in_time) child_.kill();
  end_now();
  finished_ = true;
  auto code = child_.wait();
  std::lock_guard l(m_);
  if (!in_time) return Error{kStoppedLead + std::string("No terminó a tiempo.")};
  if (!code) return Error{code.error()};
  if (*code != 0) return Error{failure()};
  return std::exchange(muxed_, Bytes{});
}

namespace {

struct State {
  std::mutex m;
  std::shared_ptr<Recording> current;

  std::shared_ptr<Recording> get() {
    std::lock_guard l(m);
    return current;
  }
};

Outcome bytes_answer(Result<Bytes> r) {
  if (!r) return fail(r.error());
  return Json::binary(std::move(*r));
}

// Comma-separated non-negative decimals; an entry that is not one makes
// the whole list empty.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, end - at);
    char* stop = nullptr;
    const double d = std::strtod(part.c_str(), &stop);
    if (part.empty() || stop != part.c_str() + part.size() || !std::isfinite(d) || d < 0) return {};
    out.push_back(d);
    at = end + 1;
  }
  return out;
}

double at_of(const Call& c) {
  const std::string* v = c.header("x-at");
  if (!v) return 0;
  char* end = nullptr;
  const double d = std::strtod(v->c_str(), &end);
  return end != v->c_str() && std::isfinite(d) ? d : 0;
}

}  // namespace

void add_record_commands(Dispatcher& d) {
  auto st = std::make_shared<State>();

  // Runs on the calling (main) thread: the converter then lives exactly as
  // long as the program, whatever way it ends.
  d.add({"rec_start", false, [st](const Call& c) -> Outcome {
           Args a(c);
           auto bits = a.u32("bits");
           if (!bits) return fail(bits.error());
           auto rate = a.u32("rate");
           if (!rate) return fail(rate.error());
           auto ffmpeg = convert::find_ffmpeg(convert::converter_folders());
           if (!ffmpeg) return fail(ffmpeg.error());
           Options o;
           // "h264" when the page encodes the pictures itself; JPEG frames otherwise.
           const Json* args = c.args();
           if (args && args->is_object() && args->contains("video")) {
             auto v = a.text("video");
             if (!v) return fail(v.error());
             if (*v != "h264" && *v != "jpeg") return fail("tipo de video no válido: " + *v);
             o.h264 = *v == "h264";
           }
           o.bits = std::clamp<std::uint32_t>(*bits, 100000, 100000000);
           o.rate = *rate > 192000 ? 192000 : *rate;
           std::shared_ptr<Recording> old;
           {
             std::lock_guard l(st->m);
             old = std::move(st->current);
           }
           old.reset();  // a recording left behind by a reloaded page ends here
           auto r = Recording::start(*ffmpeg, o);
           if (!r) return fail(r.error());
           std::lock_guard l(st->m);
           st->current = std::move(*r);
           return done();
         }});

  d.add({"rec_frame", false, [st](const Call& c) -> Outcome {
           auto r = st->get();
           if (!r) return fail(kNotRecording);
           const Bytes* b = c.body();
           auto ok = r->frame(b ? *b : Bytes{}, at_of(c));
           return ok ? done() : fail(ok.error());
         }});

  // One or more access units: the body holds them one after another, the
  // headers x-len and x-at list their sizes and times ("812,95" and "33,67").
  d.add({"rec_unit", false, [st](const Call& c) -> Outcome {
           auto r = st->get();
           if (!r) return fail(kNotRecording);
           const Bytes* b = c.body();
           if (!b) return fail(kNotH264);
           const std::string* lens = c.header("x-len");
           const std::string* ats = c.header("x-at");
           auto sizes = numbers(lens ? *lens : std::to_string(b->size()));
           auto times = numbers(ats ? *ats : "0");
           double sum = 0;
           for (double n : sizes) sum += n;
           if (sizes.empty() || sizes.size() != times.size() || sum != static_cast<double>(b->size()))
             return fail(kNotH264);
           std::size_t at = 0;
           for (std::size_t i = 0; i < sizes.size(); ++i) {
             const auto n = static_cast<std::size_t>(sizes[i]);
             auto ok = r->unit(Bytes(b->begin() + static_cast<std::ptrdiff_t>(at),
                                     b->begin() + static_cast<std::ptrdiff_t>(at + n)),
                               times[i]);
             if (!ok) return fail(ok.error());
             at += n;
           }
           return done();
         }});

  d.add({"rec_sound", false, [st](const Call& c) -> Outcome {
           auto r = st->get();
           if (!r) return fail(kNotRecording);
           const Bytes* b = c.body();
           const std::string* at = c.header("x-sample");
           std::int64_t sample = -1;
           if (at) {
             char* end = nullptr;
             const long long v = std::strtoll(at->c_str(), &end, 10);
             if (end != at->c_str() && v >= 0) sample = v;
           }
           auto ok = r->sound(b ? *b : Bytes{}, sample);
           return ok ? done() : fail(ok.error());
         }});

  d.add({"rec_take", false, [st](const Call&) -> Outcome {
           auto r = st->get();
           if (!r) return fail(kNotRecording);
           return bytes_answer(r->take());
         }});

  TaskRuntime* rt = &d.tasks();
  d.add({"rec_stop", true, [st, rt](const Call& c) -> Outcome {
           std::shared_ptr<Recording> r;
           {
             std::lock_guard l(st->m);
             r = std::move(st->current);
           }
           if (!r) return fail(kNotRecording);
           const double end = c.header("x-at") ? at_of(c) : -1;
           return bytes_answer(rt->run_blocking([&] { return r->finish(std::chrono::seconds(20), end); }));
         }});
}

}  // namespace trelvix::record
