#include "lib/textfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/tasks.hpp"

using namespace trelvix;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path p;
  TempDir() {
    char t[] = "/tmp/trelvix-text-XXXXXX";
    p = mkdtemp(t);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all, ec);
    fs::remove_all(p, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

Outcome run(const char* name, Json args) {
  TaskRuntime rt(1, 1);
  Dispatcher d(rt);
  add_text_commands(d);
  Call c;
  c.name = name;
  c.payload = std::move(args);
  Outcome out = fail("unsettled");
  d.dispatch(std::move(c), [&](Outcome o) { out = std::move(o); });
  return out;
}

}  // namespace

TEST(TextFile, RoundTripKeepsBytesExactly) {
  TempDir t;
  auto path = (t.p / "show.trelvix").string();
  for (std::string text : {std::string(""), std::string("\xEF\xBB\xBF{\"a\":1}\r\n"), std::string("ñandú ✓ 🎛\n\n")}) {
    ASSERT_TRUE(run("write_text", {{"path", path}, {"contents", text}}).ok());
    EXPECT_EQ(slurp(path), text);
    Outcome r = run("read_text", {{"path", path}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().get<std::string>(), text);
  }
}

TEST(TextFile, Failures) {
  TempDir t;
  std::ofstream(t.p / "bad.txt", std::ios::binary) << "ok \xff\xfe bad";
  struct Case {
    const char* cmd;
    Json args;
    std::string want;
  } cases[] = {
      {"read_text", Json::object(), "invalid args `path` for command `read_text`: command read_text missing required key path"},
      {"read_text", {{"path", (t.p / "bad.txt").string()}}, "stream did not contain valid UTF-8"},
      {"read_text", {{"path", (t.p / "none.txt").string()}}, "No such file or directory (os error 2)"},
      {"read_text", {{"path", t.p.string()}}, "Is a directory (os error 21)"},
      {"write_text", {{"path", (t.p / "no/such/x.txt").string()}, {"contents", "x"}},
       "No such file or directory (os error 2)"},
      {"write_text", {{"path", t.p.string()}, {"contents", "x"}}, "Is a directory (os error 21)"},
      {"write_text", {{"path", (t.p / "a.txt").string()}},
       "invalid args `contents` for command `write_text`: command write_text missing required key contents"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.cmd, c.args);
    ASSERT_FALSE(o.ok()) << c.args.dump();
    EXPECT_EQ(o.error(), c.want) << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(t.p / "no"));
}

TEST(TextFile, ReadOnlyFileIsRefusedAndKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores file modes";
  TempDir t;
  auto path = t.p / "ro.txt";
  std::ofstream(path) << "keep";
  fs::permissions(path, fs::perms::owner_read);
  Outcome o = run("write_text", {{"path", path.string()}, {"contents", "new"}});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "Permission denied (os error 13)");
  EXPECT_EQ(slurp(path), "keep");
}

TEST(TextFile, FailedSaveKeepsThePreviousFile) {
  TempDir t;
  auto path = t.p / "show.trelvix";
  std::ofstream(path) << "previous";
  chmod(path.c_str(), 0640);
  // A full folder cannot take the temporary file; the old contents must stay.
  if (geteuid() != 0) {
    fs::permissions(t.p, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(run("write_text", {{"path", path.string()}, {"contents", "new"}}).ok());
    EXPECT_EQ(slurp(path), "previous");
    fs::permissions(t.p, fs::perms::owner_all);
  }
  ASSERT_TRUE(run("write_text", {{"path", path.string()}, {"contents", "new"}}).ok());
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // no temporary file is left behind
  EXPECT_EQ(std::distance(fs::directory_iterator(t.p), {}), 1);
}

TEST(TextFile, WritesThroughASymlink) {
  TempDir t;
  std::ofstream(t.p / "real.txt") << "old";
  fs::create_symlink(t.p / "real.txt", t.p / "link.txt");
  ASSERT_TRUE(run("write_text", {{"path", (t.p / "link.txt").string()}, {"contents", "new"}}).ok());
  EXPECT_TRUE(fs::is_symlink(t.p / "link.txt"));
  EXPECT_EQ(slurp(t.p / "real.txt"), "new");
}
