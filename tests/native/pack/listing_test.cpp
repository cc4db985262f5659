/*
 * Runs the list_media command on real temporary folders and compares the JSON it returns, folders
 * and files in separate lists, with paths built by hand. The tests cover which entries are listed,
 * in which of the two lists and in what order, and the text of each failure. Arrays compare
 * element by element, so expected names must stand in output order.
 */
#include "pack/listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pack/names.hpp"
#include "support.hpp"

using namespace packtest;

namespace {

// A failed command is recorded without ending the test, and the null Json returned then makes the
// caller's comparison fail too.
Json listing(const std::string& dir) {
  Outcome o = run("list_media", {{"dir", dir}});
  EXPECT_TRUE(o.ok()) << o.error();
  return o ? o.value() : Json();
}

Json under(const std::string& dir, std::initializer_list<const char*> names) {
  Json out = Json::array();
  for (const char* n : names) out.push_back(dir + "/" + n);
  return out;
}

}  // namespace

// The part after the last dot decides, in either case, and something must stand before that dot:
// x.tar.png and .hidden.png pass, .mp4 does not.
TEST(ListMedia, MediaNames) {
  struct Case {
    const char* name;
    bool media;
  } cases[] = {
      {"clip.MP4", true}, {"Foto.JPEG", true}, {"a.mov", true},    {"a.M4v", true},  {"a.ogv", true},
      {"a.WebM", true},   {"a.png", true},     {"a.jpg", true},    {"a.gif", true},  {"a.bmp", true},
      {"a.webp", true},   {"x.tar.png", true}, {".hidden.png", true},
      {"notes.txt", false}, {"movie.mkv", false}, {".mp4", false}, {"mp4", false},   {"clip.", false},
      {"clip.mp4.", false}, {"clip.mp4 ", false}, {"..", false},   {"clip.\xFFmp4", false},
      {"clip.\xE2\x84\xAAmp4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trelvix::pack::media_name(c.name), c.media) << c.name;
}

TEST(ListMedia, FoldersFilesAndOrder) {
  TempDir t;
  const std::string d = t / "show";
  // Names of even byte length get an empty file, the others one byte, so size must not matter:
  // clip.MP4 is empty yet listed.
  for (const char* f : {"b.png", "A.png", "c.png", "clip.MP4", "Foto.JPEG", "notes.txt", "movie.mkv", ".mp4",
                        ".hidden.png", "\xC3\xA4" "a.png", "\xC3\x84" "b.png", "Zeta.webp", "vacio.gif",
                        "caf\xE9.png", "bad.\xFFpng", "name."})
    put(d + "/" + f, std::string(f).size() % 2 ? "x" : "");
  // A dot folder is kept out of the folders and then judged by its name: .cache vanishes, while
  // .clips.webm ends up among the files.
  for (const char* sub : {"sub", "Otra", ".cache", ".clips.webm", "x.png", "raro\xFF"})
    fs::create_directories(d + "/" + sub);
  fs::create_symlink(d + "/b.png", d + "/enlace.mov");
  // The target decides for links: one to a folder is a folder even when called atajo.jpg, while a
  // dangling one stays a file for its media name.
  fs::create_symlink(d + "/nada.png", d + "/roto.gif");
  fs::create_symlink(d + "/sub", d + "/atajo");
  fs::create_symlink(d + "/sub", d + "/atajo.jpg");
  ASSERT_EQ(::mkfifo((d + "/tubo.mp4").c_str(), 0600), 0);

  const std::string r = "\xEF\xBF\xBD";
  // Order follows the lowercased name, non-ASCII letters included: the name starting C3 A4 comes
  // before the one starting C3 84, which plain byte order would reverse.
  Json want = {
      {"folders", under(d, {"atajo", "atajo.jpg", "Otra", ("raro" + r).c_str(), "sub", "x.png"})},
      {"files", under(d, {".clips.webm", ".hidden.png", "A.png", "b.png", "c.png", ("caf" + r + ".png").c_str(),
                          "clip.MP4", "enlace.mov", "Foto.JPEG", "roto.gif", "tubo.mp4", "vacio.gif", "Zeta.webp",
                          "\xC3\xA4" "a.png", "\xC3\x84" "b.png"})},
  };
  EXPECT_EQ(listing(d), want);
  // A trailing separator is not doubled.
  EXPECT_EQ(listing(d + "/")["folders"][0], d + "/atajo");
}

TEST(ListMedia, EmptyFolderAndFailures) {
  TempDir t;
  fs::create_directories(t / "empty");
  put(t / "file.png", "x");
  EXPECT_EQ(listing(t / "empty").dump(), R"({"folders":[],"files":[]})");
  // The folder before the zero byte exists, so a path cut there would list without error; the
  // expected text shows the whole string is judged.
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {{{"dir", t / "missing"}}, "error: No such file or directory (os error 2)"},
      {{{"dir", t / "file.png"}}, "error: Not a directory (os error 20)"},
      {{{"dir", ""}}, "error: No such file or directory (os error 2)"},
      {{{"dir", t / "empty" + std::string(1, '\0') + "x"}}, "error: Invalid argument (os error 22)"},
      {Json::object(), "error: invalid args `dir` for command `list_media`: command list_media missing required key dir"},
      {{{"dir", 7}}, "error: invalid args `dir` for command `list_media`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(run("list_media", c.args)), c.want) << c.args.dump();
}

// An entry whose metadata cannot be read is judged by its name alone; a folder
// that cannot be opened fails with the system's text.
TEST(ListMedia, Unreadable) {
  TempDir t;
  const std::string d = t / "nosearch", closed = t / "closed";
  put(d + "/clip.mp4", "x");
  put(d + "/notes.txt", "x");
  fs::create_directories(d + "/sub");
  fs::create_directories(d + "/x.png");
  fs::create_directories(closed);
  auto r = unprivileged(t.p, [&] {
    // Read permission without search permission gives the names but no metadata, so sub is dropped
    // and the x.png folder passes for a file.
    fs::permissions(d, fs::perms::owner_read);
    fs::permissions(closed, fs::perms::none);
    return shown(run("list_media", {{"dir", d}})) + "\n" + shown(run("list_media", {{"dir", closed}}));
  });
  if (!r) GTEST_SKIP() << "cannot drop privileges here";
  Json want = {{"folders", Json::array()}, {"files", under(d, {"clip.mp4", "x.png"})}};
  EXPECT_EQ(*r, want.dump() + "\nerror: Permission denied (os error 13)");
}

TEST(ListMedia, NamesThatFoldAlikeKeepTheSystemOrder) {
  TempDir t;
  const std::string d = t / "f";
  for (const char* f : {"X.png", "x.png", "x.PNG", "Y.png", "y.PNG"}) put(d + "/" + f, "");
  std::vector<std::string> x, y;
  // The file system chooses this order, so it is read rather than assumed. Names equal after
  // folding must keep it, which calls for a stable sort.
  for (const auto& e : fs::directory_iterator(d)) {
    auto name = e.path().filename().string();
    (name[0] == 'x' || name[0] == 'X' ? x : y).push_back(d + "/" + name);
  }
  Json want = Json::array();
  for (const auto& p : x) want.push_back(p);
  for (const auto& p : y) want.push_back(p);
  EXPECT_EQ(listing(d)["files"], want);
}
