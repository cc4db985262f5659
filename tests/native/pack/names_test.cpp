/*
 * Pins the pure string helpers behind copied file names: splitting a path into stem and suffix,
 * lowercasing, and joining a folder with a name. None of these tests touches the disk.
 */
#include "pack/names.hpp"

#include <gtest/gtest.h>

#include "pack/packing.hpp"

using namespace trelvix::pack;

// The last component is split at its last dot, unless that dot comes first. A stem that is empty
// or not UTF-8 becomes archivo, and a suffix that is not UTF-8 is dropped, so each half falls back
// on its own.
TEST(Names, CopyNames) {
  struct Case {
    std::string path, stem, suffix;
  } cases[] = {
      {"/a/clip.mp4", "clip", ".mp4"},
      {"/a/Clip.MP4", "Clip", ".MP4"},
      {"/a/notas", "notas", ""},
      {"/a/.fondo", ".fondo", ""},
      {"/a/..x", ".", ".x"},
      {"/a/name.", "name", "."},
      {"/a/a.b.c", "a.b", ".c"},
      {"rel/x.png", "x", ".png"},
      {"x.png", "x", ".png"},
      {"/a/b/", "b", ""},
      {"/", "archivo", ""},
      {"", "archivo", ""},
      {"/a/..", "archivo", ""},
      {"/a/\xFF" "clip.mp4", "archivo", ".mp4"},
      {"/a/clip.\xFF", "clip", ""},
      {"/a/caf\xC3\xA9.JPG", "caf\xC3\xA9", ".JPG"},
  };
  for (const auto& c : cases) {
    auto [stem, suffix] = copy_name(c.path);
    EXPECT_EQ(stem, c.stem) << c.path;
    EXPECT_EQ(suffix, c.suffix) << c.path;
  }
}

// The byte length may change: C4 B0 grows from 2 bytes to 3, and the Kelvin sign shrinks from 3 to
// 1.
TEST(Names, UnicodeLower) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Clip (2).MP4", "clip (2).mp4"},
      {"\xC3\x84RGER.png", "\xC3\xA4rger.png"},                // Ä
      {"\xCE\xA9MEGA", "\xCF\x89mega"},                        // Ω
      {"\xC4\xB0" "stanbul", "i\xCC\x87stanbul"},              // İ: root locale, not Turkish
      {"I", "i"},                                              // no dotless ı outside Turkish
      {"\xE2\x84\xAA", "k"},                                   // Kelvin sign
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                        // full-width A
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.want) << c.in;
}

TEST(Names, JoinPath) {
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  EXPECT_EQ(join_path("/", "b"), "/b");
  // An empty folder adds no separator, which would turn a relative name into an absolute one.
  EXPECT_EQ(join_path("", "b"), "b");
}
