/*
 * Drives the files_exist and pack_media commands against real temporary trees. Packing copies each
 * listed file into a medios folder under the destination and answers with one relative path per
 * input, or an empty string for an input that is not a usable file. The tests check the answers
 * first and then the disk: contents, mode, times, and that repeated packs leave existing copies
 * untouched. Permission tests do their work inside unprivileged, because root would get past the
 * mode bits they set.
 */
#include "pack/packing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support.hpp"

using namespace packtest;

namespace {

// Returns the outcome unchecked, so that callers can expect either an answer or an error.
Outcome pack(const std::vector<std::string>& files, const std::string& dest) {
  return run("pack_media", {{"files", files}, {"dest", dest}});
}

Json answers(std::initializer_list<const char*> a) {
  Json out = Json::array();
  for (const char* s : a) out.push_back(s);
  return out;
}

// What a folder holds: name -> (inode, change time), to prove nothing was rewritten.
std::map<std::string, std::pair<ino_t, long long>> snapshot(const std::string& dir) {
  std::map<std::string, std::pair<ino_t, long long>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // lstat describes a link itself, not its target, so a copy replaced by a link would show up as
    // a new inode.
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    // Seconds and nanoseconds are joined into one number so that a single comparison covers both.
    // The change time moves on writes and on mode changes alike, and unlike the modification time
    // it cannot be set back with utimensat.
    out[e.path().filename().string()] = {st.st_ino, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
  }
  return out;
}

// Two results of equal size differ in the last byte alone, so a comparison that stops early or
// looks only at size would take them for the same. The size must be at least 1, since back() needs
// an element.
std::string big(std::size_t n, char last) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  s.back() = last;
  return s;
}

}  // namespace

TEST(FilesExist, Table) {
  TempDir t;
  put(t / "clip.mp4", "x");
  put(t / "empty.png", "");
  fs::create_directories(t / "dir");
  fs::create_symlink(t / "clip.mp4", t / "link.mp4");
  fs::create_symlink(t / "none.mp4", t / "dangling.mp4");
  fs::create_symlink(t / "dir", t / "dirlink");
  ASSERT_EQ(::mkfifo((t / "fifo.mp4").c_str(), 0600), 0);
  // Answers keep the order of the inputs. A regular file counts, even when empty or reached
  // through a link; a folder, a pipe and a dangling link do not. The last two rows stay false
  // because neither a zero byte nor a trailing slash is trimmed off the existing clip.mp4.
  std::vector<std::string> files = {t / "clip.mp4", t / "empty.png",   t / "dir",      t / "none.mp4",
                                    t / "link.mp4", t / "dangling.mp4", t / "dirlink", t / "fifo.mp4",
                                    "",             t / "clip.mp4" + std::string(1, '\0'), t / "clip.mp4/"};
  EXPECT_EQ(shown(run("files_exist", {{"files", files}})),
            "[true,true,false,false,true,false,false,false,false,false,false]");
  EXPECT_EQ(shown(run("files_exist", {{"files", Json::array()}})), "[]");
}

TEST(FilesExist, Unreadable) {
  TempDir t;
  put(t / "locked.mp4", "x");
  put(t / "shut/inside.mp4", "x");
  auto r = unprivileged(t.p, [&] {
    fs::permissions(t / "locked.mp4", fs::perms::none);
    // Without search permission on the folder, the file inside cannot be looked up, so it is
    // reported as absent rather than as an error.
    fs::permissions(t / "shut", fs::perms::owner_read);
    return shown(run("files_exist", {{"files", {t / "locked.mp4", t / "shut/inside.mp4"}}}));
  });
  if (!r) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(*r, "[true,false]");  // a file without read access still exists
}

// The files argument is judged before dest: with neither given, or with files null and no dest,
// the message names files.
TEST(PackMedia, ArgumentErrors) {
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {Json::object(), "invalid args `files` for command `pack_media`: command pack_media missing required key files"},
      {{{"files", Json::array()}},
       "invalid args `dest` for command `pack_media`: command pack_media missing required key dest"},
      {{{"files", "a.mp4"}, {"dest", "/tmp"}},
       "invalid args `files` for command `pack_media`: invalid type: string \"a.mp4\", expected a sequence"},
      {{{"files", {1}}, {"dest", "/tmp"}},
       "invalid args `files` for command `pack_media`: invalid type: integer `1`, expected a string"},
      {{{"files", nullptr}}, "invalid args `files` for command `pack_media`: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(run("pack_media", c.args)), "error: " + c.want) << c.args.dump();
  // Both commands must refuse a bytes payload, so the call is built by hand to carry one in place
  // of JSON arguments.
  for (const char* cmd : {"files_exist", "pack_media"}) {
    Call c;
    c.name = cmd;
    c.payload = trelvix::Bytes{1, 2};
    EXPECT_EQ(shown(settle(std::move(c))), std::string("error: invalid args `files` for command `") + cmd +
                                               "`: command " + cmd +
                                               " expected a value for key files but the IPC call used a bytes payload");
  }
}

TEST(PackMedia, FolderErrors) {
  TempDir t;
  put(t / "file", "x");
  // A plain file already holds the name of the folder to be made, which is what leads to the File
  // exists error for show.
  put(t / "show/medios", "not a folder");
  struct Case {
    std::string dest, want;
  } cases[] = {
      {t / "file", "error: Not a directory (os error 20)"},
      {t / "file/deeper", "error: Not a directory (os error 20)"},
      {t / "show", "error: File exists (os error 17)"},
      {t / "x" + std::string(1, '\0'), "error: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(pack({t / "file"}, c.dest)), c.want) << c.dest;
  // Missing parents are made.
  EXPECT_EQ(shown(pack({t / "file"}, t / "new/deep/show")), R"(["medios/file"])");
  EXPECT_EQ(slurp(t / "new/deep/show/medios/file"), "x");
}

// One batch mixes name clashes, equal contents and unusable inputs, then is packed again. Names
// clash when they are equal after lowercasing, yet each copy keeps its own spelling: clip.mp4,
// Clip.MP4 and clip.mp4 become clip.mp4, Clip (2).MP4 and clip (3).mp4.
TEST(PackMedia, NamesAndReuse) {
  TempDir t;
  put(t / "a/clip.mp4", "first");
  put(t / "b/Clip.MP4", "second");
  put(t / "c/clip.mp4", "third");
  put(t / "a/notas", "n");
  put(t / "a/.fondo", "f");
  put(t / "a/name.", "d");
  put(t / "a/vacio.png", "");
  put(t / "b/vacio.png", "");
  put(t / "a/\xC3\x84rger.png", "1");
  put(t / "b/\xC3\xA4rger.png", "2");
  put(t / "a/big.mov", big(3 << 20, 'a'));
  put(t / "b/big.mov", big(3 << 20, 'b'));  // same size, differs in the last byte
  // Equal bytes do not merge two sources of one batch: big.mov is already given to the first, and
  // big (2).mov differs, so this one gets big (3).mov. The two empty vacio.png files follow the
  // same rule.
  put(t / "c/big.mov", big(3 << 20, 'a'));  // identical to a/big.mov
  fs::create_directories(t / "a/carpeta.mp4");
  // This link leads to a regular file and is packed under its own name with the target's bytes.
  // The next two lead nowhere or to a folder and answer with an empty string.
  fs::create_symlink(t / "c/clip.mp4", t / "a/enlace.mp4");
  fs::create_symlink(t / "a/none.mp4", t / "a/roto.mp4");
  fs::create_symlink(t / "a", t / "a/dir.mp4");
  std::vector<std::string> files = {
      t / "a/clip.mp4", t / "b/Clip.MP4", t / "c/clip.mp4",  t / "a/notas",         t / "a/.fondo",
      t / "a/name.",    t / "a/vacio.png", t / "b/vacio.png", t / "a/\xC3\x84rger.png", t / "b/\xC3\xA4rger.png",
      t / "a/big.mov",  t / "b/big.mov",  t / "c/big.mov",   t / "a/carpeta.mp4",   t / "a/missing.mp4",
      t / "a/enlace.mp4", t / "a/roto.mp4", t / "a/dir.mp4"};
  // An unusable input still takes its place in the answer, so position i here belongs to files[i].
  const Json want = answers({"medios/clip.mp4", "medios/Clip (2).MP4", "medios/clip (3).mp4", "medios/notas",
                             "medios/.fondo", "medios/name.", "medios/vacio.png", "medios/vacio (2).png",
                             "medios/\xC3\x84rger.png", "medios/\xC3\xA4rger (2).png", "medios/big.mov",
                             "medios/big (2).mov", "medios/big (3).mov", "", "", "medios/enlace.mp4", "", ""});
  const std::string dest = t / "show";
  EXPECT_EQ(pack(files, dest).value(), want);

  const std::string m = dest + "/medios/";
  std::map<std::string, std::string> contents = {
      {"clip.mp4", "first"},  {"Clip (2).MP4", "second"}, {"clip (3).mp4", "third"}, {"notas", "n"},
      {".fondo", "f"},        {"name.", "d"},             {"vacio.png", ""},        {"vacio (2).png", ""},
      {"\xC3\x84rger.png", "1"}, {"\xC3\xA4rger (2).png", "2"}, {"big.mov", big(3 << 20, 'a')},
      {"big (2).mov", big(3 << 20, 'b')}, {"big (3).mov", big(3 << 20, 'a')}, {"enlace.mp4", "third"}};
  // Comparing the count as well catches stray entries, such as a leftover temporary file, which
  // the loop over expected names would not see.
  EXPECT_EQ(snapshot(m).size(), contents.size());
  for (const auto& [name, bytes] : contents) {
    EXPECT_EQ(slurp(m + name), bytes) << name;
    EXPECT_FALSE(fs::is_symlink(m + name)) << name;
  }

  // A second pack into the same folder copies nothing and answers the same.
  auto before = snapshot(m);
  // The same answers come back only if each source skips copies that differ from it and those
  // already given out in this batch. Otherwise c/big.mov would settle on big.mov instead of big
  // (3).mov.
  EXPECT_EQ(pack(files, dest).value(), want);
  EXPECT_EQ(snapshot(m), before);

  // Packing the packed copies themselves finds each in place.
  EXPECT_EQ(pack({m + "clip.mp4", m + "big (2).mov"}, dest).value(), answers({"medios/clip.mp4", "medios/big (2).mov"}));
  EXPECT_EQ(snapshot(m), before);
}

TEST(PackMedia, NamesTakenInTheFolder) {
  TempDir t;
  put(t / "in/clip.mp4", "new");
  // The old content has the same length as the new, so size alone cannot tell them apart; clip
  // (2).mp4 differs in length too.
  put(t / "show/medios/clip.mp4", "old");
  put(t / "show/medios/clip (2).mp4", "older");
  // A folder and a dangling link take up their names as files do, so numbers 3 and 4 are passed
  // over and the copy lands at 5.
  fs::create_directories(t / "show/medios/clip (3).mp4");
  fs::create_symlink(t / "outside.mp4", t / "show/medios/clip (4).mp4");  // dangling
  EXPECT_EQ(pack({t / "in/clip.mp4"}, t / "show").value(), answers({"medios/clip (5).mp4"}));
  EXPECT_EQ(slurp(t / "show/medios/clip (5).mp4"), "new");
  EXPECT_EQ(slurp(t / "show/medios/clip.mp4"), "old");
  EXPECT_FALSE(fs::exists(t / "outside.mp4"));  // never written through the link
}

TEST(PackMedia, CopiesKeepModeAndTimes) {
  TempDir t;
  const std::string src = t / "in/clip.mp4";
  put(src, big(1 << 20, 'z'));
  ::chmod(src.c_str(), 0640);
  // The first entry is the access time and the second the modification time. They differ so that
  // swapping them would be noticed, and they are set after the write and the chmod because writing
  // moves the modification time.
  const struct timespec times[2] = {{981173106, 123456789}, {981173045, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  ASSERT_TRUE(pack({src}, t / "show").ok());
  struct stat st{};
  ASSERT_EQ(::stat((t / "show/medios/clip.mp4").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries, leaving permissions and the
  // special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 981173045);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  // Reading the source may itself move its access time, depending on the mount, so the value
  // expected is the one from before the copy.
  EXPECT_EQ(st.st_atim.tv_sec, 981173106);
  EXPECT_EQ(slurp(t / "show/medios/clip.mp4"), big(1 << 20, 'z'));
}

TEST(PackMedia, PseudoFilesAreCopiedByReading) {
  // /proc files report size 0 yet hold bytes: the copy must not stop at the size.
  TempDir t;
  auto out = pack({"/proc/self/status"}, t / "show");
  ASSERT_TRUE(out.ok()) << out.error();
  // The text of this file changes from one read to the next, so a known field is looked for
  // instead of comparing the whole.
  EXPECT_NE(slurp(t / "show/medios/status").find("Name:"), std::string::npos);
}

TEST(PackMedia, NonUtf8Names) {
  TempDir t;
  // The first name has an unreadable stem but a good suffix and becomes archivo.mp4; the second
  // keeps its stem and loses the suffix, becoming clip.
  const std::string odd = t / "in/\xFF\xFE.mp4", oddext = t / "in/clip.\xFF";
  put(odd, "a");
  put(oddext, "b");
  EXPECT_EQ(pack({odd, oddext}, t / "show").value(), answers({"medios/archivo.mp4", "medios/clip"}));
  EXPECT_EQ(slurp(t / "show/medios/archivo.mp4"), "a");
  EXPECT_EQ(slurp(t / "show/medios/clip"), "b");
}

// A copy or original that cannot be read is never taken for identical.
TEST(PackMedia, Unreadable) {
  TempDir t;
  put(t / "in/clip.mp4", "same");
  put(t / "in/locked.mp4", "lock");
  put(t / "show/medios/clip.mp4", "same");  // unreadable below: must not be reused
  put(t / "show/medios/locked.mp4", "lock");
  // The file x serves to bring its parent folder into being before write permission is taken away;
  // the same goes for ro/x.
  put(t / "other/medios/x", "");
  put(t / "ro/x", "");
  auto r = unprivileged(t.p, [&] {
    fs::permissions(t / "show/medios/clip.mp4", fs::perms::none);
    fs::permissions(t / "in/locked.mp4", fs::perms::none);
    // Read and search are left but not write, so the folder can be entered and listed while no
    // copy can be created in it. The same mode on ro stops the making of ro/sub.
    fs::permissions(t / "other/medios", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(t / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // The existing copy cannot be compared, so it counts as different and the next number is used.
    // In the call after it the original is unreadable, and the whole pack fails even though an
    // equal copy lies ready.
    std::string out = shown(pack({t / "in/clip.mp4"}, t / "show")) + "\n";
    out += shown(pack({t / "in/locked.mp4"}, t / "show")) + "\n";
    out += shown(pack({t / "in/locked.mp4"}, t / "fresh")) + "\n";
    out += shown(pack({t / "in/clip.mp4"}, t / "other")) + "\n";
    out += shown(pack({t / "in/clip.mp4"}, t / "ro/sub"));
    return out;
  });
  if (!r) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(*r,
            "[\"medios/clip (2).mp4\"]\n"
            "error: Permission denied (os error 13)\n"
            "error: Permission denied (os error 13)\n"
            "error: Permission denied (os error 13)\n"
            "error: Permission denied (os error 13)");
  EXPECT_EQ(slurp(t / "show/medios/clip (2).mp4"), "same");
  EXPECT_FALSE(fs::exists(t / "fresh/medios/locked.mp4"));  // no partial copy left
  EXPECT_FALSE(fs::exists(t / "show/medios/locked (2).mp4"));
}
