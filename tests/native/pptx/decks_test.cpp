/*
 * Covers how slide decks and their pages are named, how a deck's folder is made under a base
 * folder, and how the slide_path command joins the two into a file path. The naming and folder
 * tests call the functions directly. The command tests go through a dispatcher, so the reading of
 * arguments and the exact error texts are checked as well. The slide_path table first points
 * XDG_DATA_HOME at a temp folder, because the command takes its base folder from there.
 */
#include "pptx/decks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "lib/tasks.hpp"
#include "pptx/pptx.hpp"
#include "support.hpp"
#include "../common/settle.hpp"

using namespace pptxtest;
using trelvix::Json;
using trelvix::Outcome;
namespace pptx = trelvix::pptx;

namespace {

// Calls a deck command through the dispatcher and waits for it.
Outcome call(const std::string& name, Json args) {
  // The dispatcher is built on the runtime, so the runtime is declared first and destroyed last.
  trelvix::TaskRuntime rt(1, 1);
  trelvix::Dispatcher d(rt);
  trelvix::add_pptx_commands(d);
  trelvix::Call c;
  c.name = name;
  c.payload = std::move(args);
  return trelvixtest::settle(d, std::move(c));
}

std::string shown(const Outcome& o) { return o ? o.value().dump() : "error: " + o.error(); }

}  // namespace

// The length limit is held from both sides: 20 characters pass, 21 fail. The NUL case states its
// length of 4, since a string built from the literal alone would end at the NUL and test just
// "ab".
TEST(Decks, Names) {
  struct Case {
    std::string deck;
    bool ok;
  } cases[] = {
      {"k3x9q0ab", true},          {"A", true},
      {"abcdefghij0123456789", true},  // 20
      {"abcdefghij0123456789x", false}, {"", false},
      {"k3x9-q0a", false},         {"k3x9.q0a", false},
      {"..", false},               {"a/b", false},
      {"caf\xC3\xA9", false},      {std::string("ab\0c", 4), false},
      {"a b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pptx::valid_deck_name(c.deck), c.ok) << c.deck;
}

// Three digits are a minimum and not a limit: 7 becomes 007, while 1000 keeps all four digits.
TEST(Decks, PageFiles) {
  EXPECT_EQ(pptx::page_file(1, "jpg"), "001.jpg");
  EXPECT_EQ(pptx::page_file(7, "jpg"), "007.jpg");
  EXPECT_EQ(pptx::page_file(42, "png"), "042.png");
  EXPECT_EQ(pptx::page_file(1000, "jpg"), "1000.jpg");
  EXPECT_EQ(pptx::page_file(0, "jpg"), "000.jpg");
  EXPECT_EQ(pptx::page_file(4294967295u, "jpg"), "4294967295.jpg");
}

TEST(Decks, FolderIsMadeWithItsParents) {
  TempDir t;
  auto dir = pptx::deck_dir(t / "data/com.trelvix.app", "k3x9q0ab");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, t / "data/com.trelvix.app/pdf/k3x9q0ab");
  EXPECT_TRUE(fs::is_directory(*dir));
  // Again: the folder is kept, with what it holds.
  put(*dir + "/001.jpg", "x");
  ASSERT_TRUE(pptx::deck_dir(t / "data/com.trelvix.app", "k3x9q0ab"));
  EXPECT_EQ(slurp(*dir + "/001.jpg"), "x");
}

TEST(Decks, FolderFaults) {
  TempDir t;
  // The name is checked before the disk is touched, so not even the pdf folder appears.
  EXPECT_EQ(pptx::deck_dir(t.p.string(), "bad-name").error(), "nombre no válido");
  EXPECT_FALSE(fs::exists(t / "pdf"));
  // A file where the folder should be.
  put(t / "pdf/k3x9q0ab", "x");
  auto dir = pptx::deck_dir(t.p.string(), "k3x9q0ab");
  ASSERT_FALSE(dir);
  // Error 20 is ENOTDIR on Linux: a plain file in the deck's place is reported as not being a
  // folder, not as already existing.
  EXPECT_NE(dir.error().find("(os error 20)"), std::string::npos) << dir.error();
  put(t / "file", "x");
  dir = pptx::deck_dir(t / "file", "abc");
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().find("(os error 20)"), std::string::npos) << dir.error();
}

TEST(Decks, SlidePathCommand) {
  TempDir t;
  ::setenv("XDG_DATA_HOME", t.p.c_str(), 1);
  const std::string base = t / "com.trelvix.app/pdf/";
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {{{"deck", "k3x9q0ab"}, {"page", 7}}, Json(base + "k3x9q0ab/007.jpg").dump()},
      {{{"deck", "k3x9q0ab"}, {"page", 1000}}, Json(base + "k3x9q0ab/1000.jpg").dump()},
      {{{"deck", "Z9"}, {"page", 1}, {"extra", true}}, Json(base + "Z9/001.jpg").dump()},
      {{{"deck", "abcdefghij0123456789x"}, {"page", 1}}, "error: nombre no válido"},
      {{{"deck", "k3x9-q0a"}, {"page", 1}}, "error: nombre no válido"},
      {{{"page", 1}},
       "error: invalid args `deck` for command `slide_path`: command slide_path missing required key deck"},
      {{{"deck", "ab"}, {"page", -1}},
       "error: invalid args `page` for command `slide_path`: invalid value: integer `-1`, expected u32"},
      {{{"deck", "ab"}, {"page", 4294967296}},
       "error: invalid args `page` for command `slide_path`: invalid value: integer `4294967296`, expected u32"},
      {{{"deck", 5}, {"page", "1"}},
       "error: invalid args `deck` for command `slide_path`: invalid type: integer `5`, expected a string"},
  };
  // The table also fixes the order of checks: with both arguments wrong, the fault in deck is the
  // one reported. 4294967296 is one past the largest u32.
  for (const auto& c : cases) EXPECT_EQ(shown(call("slide_path", c.args)), c.want) << c.args.dump();
  // The folder exists afterwards, the file does not.
  EXPECT_TRUE(fs::is_directory(base + "k3x9q0ab"));
  EXPECT_FALSE(fs::exists(base + "k3x9q0ab/007.jpg"));
  EXPECT_FALSE(fs::exists(base + "k3x9-q0a"));
}

TEST(Decks, SlidePathWithBytesBody) {
  trelvix::TaskRuntime rt(1, 1);
  trelvix::Dispatcher d(rt);
  trelvix::add_pptx_commands(d);
  trelvix::Call c;
  c.name = "slide_path";
  c.payload = trelvix::Bytes{1, 2, 3};
  std::string got;
  // The result is read right after dispatch without waiting, so the refusal has to arrive before
  // dispatch returns.
  d.dispatch(std::move(c), [&got](Outcome o) { got = shown(o); });
  EXPECT_EQ(got,
            "error: invalid args `deck` for command `slide_path`: command slide_path expected a value for key deck "
            "but the IPC call used a bytes payload");
}
