// The recording commands with the real converter: frames and sound in,
// fragmented MP4 pieces out that ffprobe reads with the clock's duration;
// bad input and a failing converter come back as error values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <future>

#include "../common/settle.hpp"
#include "convert/child.hpp"
#include "convert/converter.hpp"
#include "lib/tasks.hpp"
#include "record/recorder.hpp"

using namespace trelvix;
using namespace trelvix::record;
namespace fs = std::filesystem;

namespace {

std::string converter() {
  auto f = convert::find_ffmpeg(convert::converter_folders());
  return f ? *f : "";
}

struct TempDir {
  fs::path p;
  TempDir() {
    char t[] = "/tmp/trelvix-record-XXXXXX";
    p = ::mkdtemp(t);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

// The converter's standard output, bytes as they are.
Bytes output_of(const std::vector<std::string>& args) {
  auto c = convert::Child::start(converter(), args);
  Bytes out;
  std::uint8_t buf[8192];
  for (ssize_t n; c && (n = ::read(c->out_fd(), buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  if (c) c->wait();
  return out;
}

// Two seconds of 30 fps H.264 in Annex B, split into access units at the
// access unit delimiters the encoder is asked to write.
std::vector<Bytes> h264_units(const std::string& size) {
  auto c = convert::Child::start(converter(), {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                               "testsrc=size=" + size + ":rate=30", "-frames:v", "60", "-pix_fmt",
                                               "yuv420p", "-c:v", "libx264", "-g", "30", "-bf", "0", "-x264-params",
                                               "aud=1", "-f", "h264", "pipe:1"});
  Bytes all;
  std::uint8_t buf[8192];
  for (ssize_t n; c && (n = ::read(c->out_fd(), buf, sizeof buf)) > 0;) all.insert(all.end(), buf, buf + n);
  if (c) c->wait();
  std::vector<Bytes> units;
  const Bytes aud = {0, 0, 0, 1, 9};
  auto at = std::search(all.begin(), all.end(), aud.begin(), aud.end());
  while (at != all.end()) {
    auto next = std::search(at + 1, all.end(), aud.begin(), aud.end());
    units.emplace_back(at, next);
    at = next;
  }
  return units;
}

// One JPEG picture of the given size.
Bytes jpeg(const std::string& size) {
  return output_of({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=1",
                    "-frames:v", "1", "-f", "image2pipe", "-c:v", "mjpeg", "pipe:1"});
}

struct Commands {
  TaskRuntime rt{2, 2};
  Dispatcher d{rt};
  Commands() { add_record_commands(d); }

  Outcome run(const std::string& name, std::variant<Json, Bytes> payload = Json::object(),
              std::map<std::string, std::string> headers = {}) {
    Call c;
    c.name = name;
    c.payload = std::move(payload);
    c.headers = std::move(headers);
    return trelvixtest::settle(d, std::move(c));
  }
};

Json probe(const std::string& path) {
  const std::string ffprobe = (fs::path(converter()).parent_path() / "ffprobe").string();
  auto r = convert::run_capture(ffprobe, {"-v", "error", "-show_entries",
                                          "stream=codec_type,codec_name,width,height:format=duration", "-of", "json", path});
  if (!r || r->code != 0) return Json();
  return Json::parse(r->out, nullptr, false);
}

void append(std::ofstream& f, const Outcome& o) {
  ASSERT_TRUE(o.ok()) << o.error();
  ASSERT_TRUE(o.value().is_binary());
  const auto& b = o.value().get_binary();
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Takes what the converter has made so far into `f`; its size in bytes.
std::size_t take(Commands& c, std::ofstream& f) {
  auto piece = c.run("rec_take");
  append(f, piece);
  return piece.ok() && piece.value().is_binary() ? piece.value().get_binary().size() : 0;
}

// A loaded machine may not have muxed anything yet: waits for the first piece
// (one fragment per second of picture); the bytes taken.
std::size_t take_first(Commands& c, std::ofstream& f) {
  std::size_t taken = 0;
  for (int i = 0; i < 200 && taken == 0; ++i) {
    ::usleep(50000);
    taken += take(c, f);
  }
  return taken;
}

TEST(RecordRules, FramesFollowTheClockAtThirtyPerSecond) {
  struct Row {
    double at;
    std::uint64_t next, copies;
  } rows[] = {
      {0, 0, 1},        // the first slot
      {20, 1, 0},       // still slot 0: already filled
      {40, 1, 1},       // slot 1
      {1000, 2, 29},    // a second later: the gap is filled
      {-5, 0, 1},       // a clock before the start counts as the start
      {1e9, 0, 30000001},
  };
  for (const auto& r : rows) EXPECT_EQ(copies_for(r.at, r.next), r.copies) << r.at << " " << r.next;
}

TEST(RecordRules, SoundIsASecondInputOnlyWhenThereIsSound) {
  Options o;
  auto quiet = command_line(o);
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "pipe:4"), 0);
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "aac"), 0);
  o.rate = 48000;
  o.bits = 2500000;
  auto both = command_line(o);
  EXPECT_EQ(std::count(both.begin(), both.end(), "pipe:4"), 1);
  EXPECT_EQ(std::count(both.begin(), both.end(), "2500000"), 2);  // bit rate and its ceiling
  EXPECT_EQ(both.back(), "pipe:1");
}

TEST(RecordRules, EncodedPicturesAreOnlyMuxed) {
  Options o;
  o.h264 = true;
  auto a = command_line(o);
  EXPECT_EQ(std::count(a.begin(), a.end(), "libx264"), 0);
  auto copy = std::find(a.begin(), a.end(), "copy");
  ASSERT_NE(copy, a.end());
  EXPECT_EQ(*(copy - 1), "-c:v");
  EXPECT_NE(std::find(a.begin(), a.end(), "mpegts"), a.end()) << "the pictures come with their times";
}

TEST(RecordRules, AnIdrUnitIsWhereADecoderCanStart) {
  struct Row {
    Bytes unit;
    bool idr;
  } rows[] = {
      {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9}, true},  // SPS, PPS, IDR slice
      {{0, 0, 1, 0x65, 7}, true},                                            // short start code
      {{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x41, 5}, false},                // delimiter, P slice
      {{0, 0, 0, 1, 0x41, 5, 0, 0, 1, 0x65, 7}, false},                      // a P unit, then an IDR one
      {{0, 0, 0, 9, 0x65, 1, 2, 3, 4, 5, 6, 7, 8}, false},                   // length-prefixed, not Annex B
      {{}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(starts_stream(r.unit), r.idr) << r.unit.size();
}

TEST(RecordRules, SoundGoesToItsPlace) {
  struct Row {
    std::uint64_t written, at, count, silence, skip;
  } rows[] = {
      {0, 0, 100, 0, 0},        // the first block at the start
      {100, 100, 100, 0, 0},    // right after the sound before it
      {100, 250, 100, 150, 0},  // after lost sound: silence in between
      {200, 150, 100, 0, 50},   // overlapping: the part already in the track goes
      {300, 150, 100, 0, 100},  // wholly behind: nothing of it
  };
  for (const auto& r : rows) {
    const SoundPlace p = place_sound(r.written, r.at, r.count);
    EXPECT_EQ(p.silence, r.silence) << r.written << " " << r.at;
    EXPECT_EQ(p.skip, r.skip) << r.written << " " << r.at;
  }
}

TEST(RecordCommands, WithoutARecordingEveryCommandSaysSo) {
  Commands c;
  for (const char* name : {"rec_stop", "rec_take", "rec_sound"})
    EXPECT_EQ(c.run(name).error(), kNotRecording) << name;
  EXPECT_EQ(c.run("rec_frame", Bytes{0xFF, 0xD8, 0xFF, 0xD9}).error(), kNotRecording);
  EXPECT_EQ(c.run("rec_unit", Bytes{0, 0, 0, 1, 0x65}).error(), kNotRecording);
  EXPECT_EQ(c.run("rec_start", Json{{"bits", "8M"}, {"rate", 0}}).ok(), false);
  EXPECT_EQ(c.run("rec_start", Json{{"bits", 8000000}, {"rate", 0}, {"video", "vp9"}}).error(),
            "tipo de video no válido: vp9");
}

// 60 pictures of H.264 made elsewhere, taken unevenly over 3 s and sent
// three at a time, and sound become an MP4 of 3 s with that picture as it
// came (same size, not encoded again) and the sound.
TEST(RecordCommands, EncodedUnitsKeepTheirTimesInTheMp4) {
  ASSERT_FALSE(converter().empty());
  const auto units = h264_units("320x240");
  ASSERT_EQ(units.size(), 60u);
  TempDir dir;
  const std::string out = (dir.p / "grab.mp4").string();
  std::ofstream f(out, std::ios::binary);
  Commands c;
  ASSERT_TRUE(c.run("rec_start", Json{{"bits", 1000000}, {"rate", 48000}, {"video", "h264"}}).ok());
  struct Bad {
    Bytes body;
    std::map<std::string, std::string> headers;
  } bad[] = {
      {{0xFF, 0xD8, 0xFF, 0xD9}, {}},                                  // JPEG
      {{0, 0, 0, 1, 0x65, 1}, {{"x-len", "3,3"}, {"x-at", "0"}}},      // lists of different lengths
      {{0, 0, 0, 1, 0x65, 1}, {{"x-len", "4"}, {"x-at", "0"}}},        // sizes short of the body
      {{0, 0, 0, 1, 0x65, 1}, {{"x-len", "6"}, {"x-at", "zero"}}},     // not a time
  };
  for (auto& b : bad) EXPECT_EQ(c.run("rec_unit", b.body, b.headers).error(), kNotH264);
  const Bytes quarter(48000 / 4 * 4, 0);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < units.size(); i += 3) {
    Bytes body;
    std::string lens, ats;
    for (std::size_t k = i; k < i + 3; ++k) {
      body.insert(body.end(), units[k].begin(), units[k].end());
      // Two pictures 20 ms apart, then one 110 ms later: 150 ms per three.
      const double at = (k / 3) * 150.0 + (k % 3) * 20.0;
      lens += (lens.empty() ? "" : ",") + std::to_string(units[k].size());
      ats += (ats.empty() ? "" : ",") + std::to_string(at);
    }
    auto r = c.run("rec_unit", body, {{"x-len", lens}, {"x-at", ats}});
    ASSERT_TRUE(r.ok()) << r.error();
    if (i % 6 == 0) {
      ASSERT_TRUE(c.run("rec_sound", quarter).ok());
    }
    if (i % 30 == 27) taken += take(c, f);
  }
  // One fragment per key unit: the first comes before the stop (on a loaded
  // machine, once the converter has caught up).
  if (taken == 0) taken += take_first(c, f);
  EXPECT_GT(taken, 0u) << "pieces come while recording";
  append(f, c.run("rec_stop", Json::object(), {{"x-at", "3000"}}));
  f.close();
  Json p = probe(out);
  ASSERT_TRUE(p.is_object()) << "ffprobe could not read the file";
  EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 3.0, 0.25);
  std::vector<std::string> kinds;
  for (auto& s : p["streams"]) {
    kinds.push_back(s["codec_name"].get<std::string>());
    if (s["codec_name"] == "h264") {
      EXPECT_EQ(s["width"], 320);
    }
  }
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"aac", "h264"}));
}

// 2 s of picture taken at about 12 frames a second, sound in quarter-second
// blocks and a stop at 2.5 s become one MP4 of 2.5 s whose pieces come while
// recording.
TEST(RecordCommands, FramesAndSoundBecomeAnMp4OfTheClocksLength) {
  ASSERT_FALSE(converter().empty());
  const Bytes pic = jpeg("320x240");
  ASSERT_GT(pic.size(), 100u);
  TempDir dir;
  const std::string out = (dir.p / "grab.mp4").string();
  std::ofstream f(out, std::ios::binary);
  Commands c;
  ASSERT_TRUE(c.run("rec_start", Json{{"bits", 1000000}, {"rate", 48000}}).ok());
  EXPECT_EQ(c.run("rec_frame", Bytes{'n', 'o', 'p', 'e'}).error(), kNotJpeg);
  const Bytes quarter(48000 / 4 * 4, 0);
  std::size_t taken = 0;
  for (int i = 0; i <= 24; ++i) {
    const double at = i * 2000.0 / 24;
    auto r = c.run("rec_frame", pic, {{"x-at", std::to_string(at)}});
    ASSERT_TRUE(r.ok()) << r.error();
    if (i % 3 == 0 && i < 24) {  // 2 s of sound
      ASSERT_TRUE(c.run("rec_sound", quarter).ok());
    }
    if (i % 6 == 5) {
      ::usleep(100000);  // let the converter catch up, as a second of real time would
      taken += take(c, f);
    }
  }
  if (taken == 0) taken += take_first(c, f);
  append(f, c.run("rec_stop", Json::object(), {{"x-at", "2500"}}));  // the last frame lasts to the stop
  f.close();
  EXPECT_GT(taken, 0u) << "pieces come while recording";
  Json p = probe(out);
  ASSERT_TRUE(p.is_object()) << "ffprobe could not read the file";
  EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 2.5, 0.25);
  std::vector<std::string> kinds;
  for (auto& s : p["streams"]) kinds.push_back(s["codec_name"].get<std::string>());
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"aac", "h264"}));
  EXPECT_EQ(c.run("rec_stop").error(), kNotRecording) << "a second stop";
}

// Sound placed by its sample: a lost half second stays silent at its place,
// a repeated piece is not heard twice, and the sound track ends with the
// picture at the stop although the sound stopped coming earlier.
TEST(RecordCommands, SoundIsPlacedOnTheFramesClockAndEndsWithThem) {
  ASSERT_FALSE(converter().empty());
  const Bytes pic = jpeg("160x120");
  TempDir dir;
  const std::string out = (dir.p / "grab.mp4").string();
  std::ofstream f(out, std::ios::binary);
  Commands c;
  ASSERT_TRUE(c.run("rec_start", Json{{"bits", 500000}, {"rate", 48000}}).ok());
  // A quarter second of a 1 kHz tone, stereo.
  Bytes tone(12000 * 4);
  for (std::size_t i = 0; i < 12000; ++i) {
    const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    for (int ch = 0; ch < 2; ++ch) {
      tone[i * 4 + ch * 2] = static_cast<std::uint8_t>(v & 0xFF);
      tone[i * 4 + ch * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
  }
  for (int i = 0; i <= 60; ++i) {  // 2 s of picture
    ASSERT_TRUE(c.run("rec_frame", pic, {{"x-at", std::to_string(i * 2000.0 / 60)}}).ok());
    if (i % 8 == 0 && i / 8 < 7 && i / 8 != 2 && i / 8 != 3) {  // pieces 0.5 to 1.0 s lost; sound ends at 1.75 s
      ASSERT_TRUE(c.run("rec_sound", tone, {{"x-sample", std::to_string(i / 8 * 12000)}}).ok());
      if (i == 40) {
        ASSERT_TRUE(c.run("rec_sound", tone, {{"x-sample", "48000"}}).ok());  // once more
      }
    }
    if (i % 20 == 19) {
      ::usleep(100000);
      append(f, c.run("rec_take"));
    }
  }
  append(f, c.run("rec_stop", Json::object(), {{"x-at", "2500"}}));
  f.close();
  const Bytes raw = output_of({"-v", "error", "-i", out, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
  const auto at = [&](std::size_t i) { return static_cast<std::int16_t>(raw[i * 2] | (raw[i * 2 + 1] << 8)); };
  const std::size_t samples = raw.size() / 2;
  EXPECT_NEAR(samples / 48000.0, 2.5, 0.1) << "the sound ends with the picture";
  // Loudest sample in [a, b) seconds.
  const auto peak = [&](double a, double b) {
    int p = 0;
    for (auto i = static_cast<std::size_t>(a * 48000); i < std::min(samples, static_cast<std::size_t>(b * 48000)); ++i)
      p = std::max(p, std::abs(static_cast<int>(at(i))));
    return p;
  };
  EXPECT_GT(peak(0.1, 0.45), 8000);
  EXPECT_LT(peak(0.55, 0.95), 500) << "lost sound is silence at its place";
  EXPECT_GT(peak(1.05, 1.7), 8000);
  EXPECT_LT(peak(1.8, 2.5), 500);
  Json p = probe(out);
  ASSERT_TRUE(p.is_object());
  EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), 2.5, 0.15);
}

// A converter that stops with a message: the next take and the stop give
// that message, and nothing hangs.
TEST(RecordRecording, AFailingConverterIsAnErrorValue) {
  TempDir dir;
  const std::string fake = (dir.p / "ffmpeg").string();
  std::ofstream(fake) << "#!/bin/sh\necho 'pipe:3: Invalid data found when processing input' >&2\nexit 1\n";
  fs::permissions(fake, fs::perms::owner_all);
  auto r = Recording::start(fake, Options{});
  ASSERT_TRUE(r.ok()) << r.error();
  Result<Bytes> t = Bytes{};
  for (int i = 0; i < 100 && t.ok(); ++i) {
    ::usleep(20000);
    t = (*r)->take();
  }
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), std::string(kStoppedLead) + "pipe:3: Invalid data found when processing input");
  EXPECT_FALSE((*r)->frame(jpeg("16x16"), 0).ok());
  auto end = (*r)->finish(std::chrono::seconds(5));
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), t.error());
}

TEST(RecordRecording, AMissingConverterIsAnErrorValue) {
  auto r = Recording::start("/nonexistent/ffmpeg", Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("os error 2"), std::string::npos) << r.error();
}

// A converter that never reads nor ends is killed at the stop's limit.
TEST(RecordRecording, AStuckConverterIsEndedAtTheLimit) {
  TempDir dir;
  const std::string fake = (dir.p / "ffmpeg").string();
  std::ofstream(fake) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(fake, fs::perms::owner_all);
  auto r = Recording::start(fake, Options{});
  ASSERT_TRUE(r.ok()) << r.error();
  const Bytes big(1 << 20, 0);
  Bytes frame = big;
  frame[0] = 0xFF;
  frame[1] = 0xD8;
  EXPECT_TRUE((*r)->frame(frame, 0).ok());  // more than a pipe holds
  const auto t0 = std::chrono::steady_clock::now();
  auto end = (*r)->finish(std::chrono::milliseconds(300));
  EXPECT_FALSE(end.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
