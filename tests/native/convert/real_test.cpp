// The two commands with the real converter: small AVI files made with lavfi
// become MP4 files that ffprobe reads as H.264 and AAC of the same length.
#include <gtest/gtest.h>

#include <cmath>

#include "convert/child.hpp"
#include "support.hpp"

using namespace trelvix::convert;
using namespace converttest;

namespace {

std::string converter() {
  // Uses the program's own lookup. No converter gives an empty string, which the conversion tests
  // check first so that they fail with a clear cause.
  auto f = find_ffmpeg(converter_folders());
  return f ? *f : "";
}

// A 3 s AVI (MPEG-4 video, MP3 or PCM audio) of the given size.
void make_avi(const std::string& path, const std::string& size, bool audio = true) {
  // Builds the arguments in the order ffmpeg needs: all inputs first, then the codec options, then
  // the output path.
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=" + size + ":rate=25:duration=3"};
  // The sound is a second input, so it has to be added before the first output option.
  if (audio) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"});
  a.insert(a.end(), {"-c:v", "mpeg4", "-q:v", "5"});
  if (audio) a.insert(a.end(), {"-c:a", "pcm_s16le"});
  a.push_back(path);
  auto r = run_capture(converter(), a);
  // ASSERT returns from this helper only and needs it to be void. The calling test is marked as
  // failed but still runs on.
  ASSERT_TRUE(r && r->code == 0) << (r ? "exit " + std::to_string(r->code) : r.error());
}

Json probe(const std::string& path) {
  // Takes ffprobe from the folder where the converter was found.
  const std::string ffprobe = (fs::path(converter()).parent_path() / "ffprobe").string();
  auto r = run_capture(ffprobe, {"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height:format=duration",
                                 "-of", "json", path});
  // A failed probe gives a null value and unreadable output a discarded one, since parsing does
  // not throw here. Neither is an object, so callers test is_object().
  if (!r || r->code != 0) return Json();
  return Json::parse(r->out, nullptr, false);
}

struct Converted {
  Outcome out;
  std::vector<int> pcts;
  std::vector<std::string> ids;
};

Converted convert(const std::string& path, const std::string& id) {
  // Fresh for each conversion, so the events below belong to this call alone.
  Commands cmds;
  Converted c{cmds.run("convert_video", {{"path", path}, {"id", id}}), {}, {}};
  for (auto& [name, payload] : cmds.events) {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(name, "qz-convert");
    // Looks at the text and not the keys, because the order of the fields matters here.
    EXPECT_EQ(payload.dump().rfind("{\"id\":", 0), 0u) << payload.dump();  // exactly id, then pct
    EXPECT_EQ(payload.size(), 2u);
    c.ids.push_back(payload["id"].get<std::string>());
    c.pcts.push_back(payload["pct"].get<int>());
  }
  return c;
}

// Accepts 10, 99, 100 but neither 10, 10, 100 nor 100, 100: each step must be higher, and 100 may
// appear only as the last one.
void expect_rising_to_100(const std::vector<int>& p) {
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back(), 100);
  for (std::size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]) << "at " << i;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) EXPECT_LE(p[i], 99);
}

TEST(ConvertCommands, AvailableWithTheLinkedConverter) {
  Commands cmds;
  auto r = cmds.run("convert_available", Json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), Json(true));
}

TEST(ConvertCommands, ArgumentsAndMissingInput) {
  Commands cmds;
  TempDir t;
  struct Row {
    Json args;
    // With both keys missing the error names path, so path is checked before id.
    const char* error;
  } rows[] = {
      {Json::object(), "invalid args `path` for command `convert_video`: command convert_video missing required key path"},
      {{{"path", t / "x.avi"}}, "invalid args `id` for command `convert_video`: command convert_video missing required key id"},
      {{{"path", 7}, {"id", "a"}}, "invalid args `path` for command `convert_video`: invalid type: integer `7`, expected a string"},
      {{{"path", t / "missing.avi"}, {"id", "abcd1234"}}, "No se encontró el archivo."},
      {{{"path", t.p.string()}, {"id", "abcd1234"}}, "No se encontró el archivo."},  // a folder
  };
  for (auto& r : rows) {
    auto o = cmds.run("convert_video", r.args);
    ASSERT_FALSE(o) << r.args.dump();
    EXPECT_EQ(o.error(), r.error);
  }
  // None of these calls got as far as reporting progress.
  EXPECT_TRUE(cmds.events.empty());
}

TEST(ConvertRealConversion, LavfiAviToH264AndAac) {
  ASSERT_NE(converter(), "");
  TempDir t;
  // The name has two dots, to show that only the last suffix is replaced.
  const std::string in = t / "clip.final.avi";
  make_avi(in, "320x240");
  auto c = convert(in, "k3j9x0pq");
  ASSERT_TRUE(c.out) << c.out.error();
  EXPECT_EQ(c.out.value(), Json(t / "clip.final (convertido).mp4"));
  expect_rising_to_100(c.pcts);
  // More than the closing 100 must arrive, so progress was also reported during the work.
  EXPECT_GT(c.pcts.size(), 1u);
  for (auto& id : c.ids) EXPECT_EQ(id, "k3j9x0pq");

  Json info = probe(t / "clip.final (convertido).mp4");
  ASSERT_TRUE(info.is_object()) << info.dump();
  std::vector<std::string> codecs;
  for (auto& s : info["streams"]) codecs.push_back(s["codec_name"].get<std::string>());
  // The test does not depend on which stream comes first in the file.
  std::sort(codecs.begin(), codecs.end());
  EXPECT_EQ(codecs, (std::vector<std::string>{"aac", "h264"}));
  double dur = std::stod(info["format"]["duration"].get<std::string>());
  // The length may differ slightly from the source, as the encoders work in whole frames.
  EXPECT_NEAR(dur, 3.0, 0.1);
  // Nothing else left beside the input.
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.p)) (void)e, ++entries;
  // The input and the finished MP4. A temporary file left behind would make it three.
  EXPECT_EQ(entries, 2);
}

TEST(ConvertRealConversion, OddWidthWithoutSoundStaysH264) {
  ASSERT_NE(converter(), "");
  TempDir t;
  const std::string in = t / "impar.avi";
  // Both sides are odd, which yuv420p H.264 cannot store, so the conversion has to resize the
  // picture.
  make_avi(in, "321x181", false);
  auto c = convert(in, "00000001");
  ASSERT_TRUE(c.out) << c.out.error();
  expect_rising_to_100(c.pcts);
  Json info = probe(c.out.value().get<std::string>());
  ASSERT_TRUE(info.is_object());
  // A source without sound must still convert, and the result holds the picture stream alone.
  ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
  auto& v = info["streams"][0];
  EXPECT_EQ(v["codec_name"], "h264");
  // The width is rounded down to an even number: 321 becomes 320. The height follows from the
  // ratio, so only its evenness is checked.
  EXPECT_EQ(v["width"], 320);
  EXPECT_EQ(v["height"].get<int>() % 2, 0);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 3.0, 0.1);
}

// Inputs that no encoder can help: one plan tried, the reason at the front
// where the page's 180-character toast keeps it.
TEST(ConvertRealConversion, InputFaultsSayWhyFirst) {
  ASSERT_NE(converter(), "");
  TempDir t;
  const std::string sound = t / "solo sonido.mp3";
  // A sound file that is read without trouble but has no video stream to convert.
  auto r = run_capture(converter(), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=1", sound});
  ASSERT_TRUE(r && r->code == 0);
  const std::string junk = t / "roto.avi";
  // Has content but no known format, so the converter fails while opening it.
  put(junk, std::string(3000, '\x5a'));
  struct Row {
    std::string path;
    std::string reason;
  } rows[] = {{sound, "Stream map '0:v:0' matches no streams."},
              {junk, junk + ": Invalid data found when processing input"}};
  for (const auto& row : rows) {
    auto c = convert(row.path, "sinvideo");
    ASSERT_FALSE(c.out) << row.path;
    // The error starts with the first plan's encoder. A reason that follows it directly shows that
    // no other encoder comes before it.
    const std::string lead = std::string(kFailedLead) + "libx264: ";
    // Only the front is compared, since the words after the reason are the converter's own.
    EXPECT_EQ(c.out.error().substr(0, lead.size() + row.reason.size()), lead + row.reason) << c.out.error();
    EXPECT_LE(lead.size() + row.reason.size(), 180u) << "the toast cuts at 180 characters";
    // A failed conversion must not have reported any progress.
    EXPECT_TRUE(c.pcts.empty());
  }
  // Nothing left beside the inputs.
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.p)) (void)e, ++entries;
  EXPECT_EQ(entries, 2);
}

// clip.3gp and clip.flv from one folder: two outputs, each with its own
// source's picture (a source converted again is the worker tests' matter).
TEST(ConvertRealConversion, SameStemFromTwoSourcesStaysApart) {
  ASSERT_NE(converter(), "");
  TempDir t;
  // The widths differ on purpose, so that an output can be matched to its source.
  struct Source {
    std::string name, size, codec;
  } sources[] = {{"clip.3gp", "176x144", "mpeg4"}, {"clip.flv", "320x240", "flv"}};
  for (const auto& s : sources) {
    auto r = run_capture(converter(), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=" + s.size + ":rate=25:duration=0.4", "-c:v", s.codec, t / s.name});
    ASSERT_TRUE(r && r->code == 0) << s.name;
  }
  auto width = [](const std::string& path) {
    Json info = probe(path);
    // A failed probe or a file without streams gives 0, which matches neither source.
    return info.is_object() && !info["streams"].empty() ? info["streams"][0].value("width", 0) : 0;
  };
  // The order decides the names: the first source gets the plain mark, and the second finds that
  // name taken by another source and gets number 2.
  auto a = convert(t / "clip.3gp", "aaaa0001");
  auto b = convert(t / "clip.flv", "aaaa0002");
  ASSERT_TRUE(a.out && b.out);
  EXPECT_EQ(a.out.value(), Json(t / "clip (convertido).mp4"));
  EXPECT_EQ(b.out.value(), Json(t / "clip (convertido 2).mp4"));
  EXPECT_EQ(width(t / "clip (convertido).mp4"), 176);
  EXPECT_EQ(width(t / "clip (convertido 2).mp4"), 320);
  // Two sources and two outputs. A default-made iterator marks the end of the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.p), {}), 4);
}

}  // namespace
