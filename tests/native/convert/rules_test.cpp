// The converter's rules as pure functions: lookup, encoder listing, plans,
// names, command line and the lines read back.
#include <gtest/gtest.h>

#include "support.hpp"

using namespace trelvix::convert;
using namespace converttest;

namespace {

// Shaped like the converter's own list: flags, name, description. It also has header lines and
// h264_vaapi, an encoder for which no plan is expected.
const char* kListing =
    "Encoders:\n"
    " V..... = Video\n"
    " ------\n"
    " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC (codec h264)\n"
    " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
    " V....D h264_vaapi           H.264/AVC (VAAPI) (codec h264)\n"
    " V....D libvpx-vp9           libvpx VP9 (codec vp9)\n"
    " A....D aac                  AAC (Advanced Audio Coding)\n"
    " A....D libopus              libopus Opus (codec opus)\n";

// A name counts only if it equals the whole second field. Prefixes, flags and words of the
// description do not match, and tabs or a carriage return are treated as spacing.
TEST(ConvertEncoderListing, SecondFieldIsTheName) {
  struct Row {
    const char* listing;
    const char* name;
    bool listed;
  } rows[] = {
      {kListing, "libx264", true},
      {kListing, "h264_nvenc", true},
      {kListing, "libvpx-vp9", true},
      {kListing, "aac", true},
      {kListing, "libvpx", false},        // a prefix of a name
      {kListing, "H.264", false},         // a word of a description
      {kListing, "V....D", false},        // the flag column
      {kListing, "h264_mf", false},
      {"V libx264\r\n", "libx264", true},  // line end with a carriage return
      {"\tV\t libx264\tx\n", "libx264", true},
      {"libx264\n", "libx264", false},  // one field only
      {"", "libx264", false},
  };
  for (const auto& r : rows) EXPECT_EQ(encoder_listed(r.listing, r.name), r.listed) << r.name << " in " << r.listing;
}

TEST(ConvertPlans, OnePerListedEncoderInOrder) {
  auto plans = plans_for(kListing);
  // Eight encoders are listed, but only three have a plan: h264_vaapi has none, and aac and
  // libopus serve only as the sound of a plan. The check must stop the test, as the lines below
  // index up to 2.
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].encoder, "libx264");
  EXPECT_EQ(plans[1].encoder, "h264_nvenc");
  EXPECT_EQ(plans[2].encoder, "libvpx-vp9");
  EXPECT_EQ(plans[0].video, (std::vector<std::string>{"-c:v", "libx264", "-b:v", "12M", "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(plans[0].audio, (std::vector<std::string>{"-c:a", "aac", "-b:a", "192k"}));
  EXPECT_EQ(plans[0].ext, "mp4");
  // VP9 is set by quality: a bit rate of 0 leaves the level to -crf.
  EXPECT_EQ(plans[2].video, (std::vector<std::string>{"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "30", "-row-mt", "1",
                                                      "-deadline", "realtime", "-cpu-used", "5", "-pix_fmt",
                                                      "yuv420p"}));
  EXPECT_EQ(plans[2].audio, (std::vector<std::string>{"-c:a", "libopus", "-b:a", "160k"}));
  EXPECT_EQ(plans[2].ext, "webm");

  // Listed in a mixed order to show that the plans follow their own fixed preference, with libx264
  // first and VP9 last.
  auto all = plans_for(" V libvpx-vp9 x\n V h264_amf x\n V h264_qsv x\n V libopenh264 x\n V h264_nvenc x\n V libx264 x\n");
  std::vector<std::string> order;
  // The fourth video argument is the value of -b:v, so each entry shows the encoder and its bit
  // rate.
  for (auto& p : all) order.push_back(p.encoder + " " + p.video[3]);
  EXPECT_EQ(order, (std::vector<std::string>{"libx264 12M", "libopenh264 10M", "h264_nvenc 12M", "h264_qsv 12M",
                                              "h264_amf 12M", "libvpx-vp9 0"}));
  // Sound encoders alone give no plan.
  EXPECT_TRUE(plans_for(" A aac x\n").empty());
}

// Only the last suffix is cut, so "clip.final.avi" keeps "clip.final". A leading dot does not
// start a suffix, and a path without a file name falls back to "video".
TEST(ConvertOutputName, StemAndMark) {
  struct Row {
    const char* input;
    const char* ext;
    const char* name;
  } rows[] = {
      {"/m/clip.final.avi", "mp4", "clip.final (convertido).mp4"},
      {"/m/clip.MKV", "webm", "clip (convertido).webm"},
      {"/m/sin extension", "mp4", "sin extension (convertido).mp4"},
      {"/m/.oculto", "mp4", ".oculto (convertido).mp4"},
      {"relativo.avi", "mp4", "relativo (convertido).mp4"},
      {"/m/", "mp4", "video (convertido).mp4"},
      {"", "mp4", "video (convertido).mp4"},
  };
  for (const auto& r : rows) EXPECT_EQ(output_name(r.input, r.ext), r.name) << r.input;
  // The number goes inside the mark. Left out, as in the rows above, it gives the plain mark.
  EXPECT_EQ(output_name("/m/clip.3gp", "mp4", 2), "clip (convertido 2).mp4");
  EXPECT_EQ(output_name("/m/clip.flv", "webm", 12), "clip (convertido 12).webm");
}

TEST(ConvertCommandLine, FixedOrder) {
  auto plans = plans_for(kListing);
  // The order matters to ffmpeg: options before -i belong to the input, later ones to the output
  // file, which comes last. The question mark makes sound optional. The scale turns a width of 321
  // into 320 and 4000 into 1920, and -2 picks an even height that keeps the ratio.
  EXPECT_EQ(command_line("/in/a b.avi", plans[0], "/out/x.mp4"),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-i", "/in/a b.avi", "-map", "0:v:0", "-map",
                                      "0:a:0?", "-vf", "scale='min(1920,trunc(iw/2)*2)':-2", "-c:v", "libx264",
                                      "-b:v", "12M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
                                      "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "/out/x.mp4"}));
  auto webm = command_line("-i.avi", plans[2], "o.webm");
  // The faststart flag is for MP4 and must not be passed for WebM.
  EXPECT_EQ(std::count(webm.begin(), webm.end(), "-movflags"), 0);
  // Four arguments come before it: -hide_banner, -nostdin, -y and -i. A name with a leading dash
  // is therefore read as a file and not as an option.
  EXPECT_EQ(webm[4], "-i.avi");  // an input name is only ever the value of -i
  EXPECT_EQ(std::vector<std::string>(webm.end() - 4, webm.end()),
            (std::vector<std::string>{"-progress", "pipe:1", "-nostats", "o.webm"}));
}

// Hours, minutes and seconds are added up: 00:03:25.47 is 3 * 60 + 25.47 = 205.47. Two or four
// fields, letters, N/A or a lower-case keyword give no duration.
TEST(ConvertErrorStream, Duration) {
  struct Row {
    const char* line;
    double secs;  // < 0: none
  } rows[] = {
      {"  Duration: 00:03:25.47, start: 0.000000, bitrate: 1411 kb/s", 205.47},
      {"Duration: 01:00:00.00, start: 0", 3600},
      {"  Duration: 00:00:03.00", 3},  // no comma: the rest of the line
      {"  Duration: N/A, start: 0.000000, bitrate: N/A", -1},
      {"  Duration: 00:03, start: 0", -1},
      {"  Duration: 00:00:01:02, start: 0", -1},
      {"  Duration: aa:00:01.0, start: 0", -1},
      {"  duration: 00:00:01.00, start: 0", -1},
      {"Stream #0:0: Video: mpeg4", -1},
  };
  for (const auto& r : rows) {
    auto d = duration_of(r.line);
    // A missing value is replaced by -1 in the comparison, so the row fails with its line shown
    // and does not throw.
    if (r.secs < 0) EXPECT_FALSE(d) << r.line;
    else EXPECT_NEAR(d.value_or(-1), r.secs, 1e-9) << r.line;
  }
}

// The two questions are separate. An encoder's own message is neither listing nor input fault,
// which leaves room to try another plan, while an input fault means that no plan can help.
TEST(ConvertErrorStream, MessagesApartFromTheListing) {
  struct Row {
    const char* line;
    bool listing;
    bool input;  // the input itself cannot be converted
  } rows[] = {
      {"Input #0, mp3, from '/m/a.mp3':", true, false},
      {"  Metadata:", true, false},
      {"  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s", true, false},
      {"\tencoder : Lavf", true, false},
      {"Output #0, mp4, to 'x.mp4':", true, false},
      {"Stream mapping:", true, false},
      {"", true, false},
      {"Stream map '0:v:0' matches no streams.", false, true},
      {"To ignore this, add a trailing '?' to the map.", false, false},
      {"/m/a.mp3: Invalid data found when processing input", false, true},
      {"/m/a.mp3: No such file or directory", false, true},
      {"/m/a.mp33: Invalid data found when processing input", false, false},  // another file
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] moov atom not found", false, false},
      {"Output file #0 does not contain any stream", false, true},
      {"[libx264 @ 0x55] height not divisible by 2 (321x181)", false, false},
      {"Error initializing output stream 0:0 -- Error while opening encoder", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(listing_line(r.line), r.listing) << r.line;
    // The path must match in full up to the colon, so the same message about /m/a.mp33 is not
    // blamed on /m/a.mp3.
    EXPECT_EQ(input_fault(r.line, "/m/a.mp3"), r.input) << r.line;
  }
  EXPECT_FALSE(input_fault("x: y", ""));
  // What it says of the input leads, then its other words, then the listing.
  EXPECT_EQ(error_detail({"Stream map '0:v:0' matches no streams."}, {"[x @ 0x1] low score", "Stream map '0:v:0' matches no streams.", "To ignore this."},
                         {"  Duration: 00:00:02.04", "  Stream #0:0: Audio: mp3", "Stream map '0:v:0' matches no streams.",
                          "To ignore this."}),
            "Stream map '0:v:0' matches no streams. | [x @ 0x1] low score | To ignore this. |   Duration: 00:00:02.04 |   "
            "Stream #0:0: Audio: mp3");
  // Without any messages the listing alone makes up the detail, in its own order and with its
  // leading spaces kept.
  EXPECT_EQ(error_detail({}, {}, {"  Stream #0:0: Audio: mp3", "Input #0"}), "  Stream #0:0: Audio: mp3 | Input #0");
  EXPECT_EQ(error_detail({}, {}, {}), "");
}

// The time is in microseconds under both keys, out_time_ms included: 2599999 of 10 seconds is
// 25.99 percent and is cut to 25. Times past the end stay at 99, since 100 is kept for a finished
// conversion, and negative times count as 0.
TEST(ConvertProgress, WholePercentOfTheDuration) {
  struct Row {
    const char* line;
    double duration;
    int pct;  // < 0: none
  } rows[] = {
      {"out_time_us=0", 10, 0},
      {"out_time_us=1000000", 10, 10},
      {"out_time_ms=2599999", 10, 25},
      {"out_time_us= 5000000 ", 10, 50},
      {"out_time_us=9999999", 10, 99},
      {"out_time_us=30000000", 10, 99},
      {"out_time_us=-23220", 10, 0},
      {"out_time_us=N/A", 10, -1},
      {"out_time_us=", 10, -1},
      {"out_time_us=1000000", 0, -1},  // no known duration
      {"out_time=00:00:01.000000", 10, -1},
      {"total_size=1000000", 10, -1},
      {"progress=continue", 10, -1},
  };
  for (const auto& r : rows) {
    auto p = progress_of(r.line, r.duration);
    // No value is different from 0 percent: unreadable times, other keys and an unknown duration
    // must not report anything.
    if (r.pct < 0) EXPECT_FALSE(p) << r.line;
    else EXPECT_EQ(p.value_or(-1), r.pct) << r.line;
  }
}

TEST(ConvertLookup, FolderOrderAndNamesNeverTheSearchPath) {
  TempDir t;
  // Stand for the resource folder, the program's folder and its "resources" folder, in the order
  // they are searched.
  const std::string res = t / "res", prog = t / "prog", progres = t / "prog/resources";
  fs::create_directories(progres);
  // Looks afresh on each call, so the same search can be repeated while the test changes the
  // files.
  auto find = [&] { return find_ffmpeg({res, prog, progres}); };

  // /usr/bin/ffmpeg is on the search path and still not found.
  auto none = find();
  // Stops here if anything was found, as the error text below exists only on failure.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No se encontró el convertidor de video (ffmpeg). Reinstala Trelvix.");

  // Not executable, a folder, and a ".exe" name do not count.
  put(t / "res/ffmpeg/ffmpeg", "#!/bin/sh\n");
  // A folder that has the very name the lookup wants, in a place where it looks.
  fs::create_directories(t / "res/resources/ffmpeg/ffmpeg");
  put(t / "prog/ffmpeg.exe", "#!/bin/sh\n", true);
  EXPECT_FALSE(find());

  // A link to an executable file under the program's "resources" folder.
  put(t / "elsewhere/ffmpeg-7", "#!/bin/sh\n", true);
  fs::create_directories(t / "prog/resources/ffmpeg");
  fs::create_symlink(t / "elsewhere/ffmpeg-7", t / "prog/resources/ffmpeg/ffmpeg");
  // The answer is the path of the link and not the file it leads to.
  EXPECT_EQ(find().value(), t / "prog/resources/ffmpeg/ffmpeg");

  // The resource folder comes first.
  fs::permissions(t / "res/ffmpeg/ffmpeg", fs::perms::owner_all);
  // The file was there all along and lacked only the right to be executed. Now it wins over the
  // link, which is still in place.
  EXPECT_EQ(find().value(), t / "res/ffmpeg/ffmpeg");
  // With no folders to search the lookup fails and does not fall back on a system copy.
  EXPECT_EQ(find_ffmpeg({}).ok(), false);
}

// Uses the real folders, so it depends on the build having put or linked a converter beside the
// program.
TEST(ConvertLookup, BuiltProgramFindsTheLinkedConverter) {
  auto folders = converter_folders();
  ASSERT_FALSE(folders.empty());
  auto found = find_ffmpeg(folders);
  ASSERT_TRUE(found) << found.error();
  // Only the name is checked, since the folder depends on where the build lies.
  EXPECT_EQ(fs::path(*found).filename(), "ffmpeg");
}

}  // namespace
