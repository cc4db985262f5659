/*
 * Checks reading and writing text files, both through the read_text and write_text commands and by
 * calling write_text_file directly. Commands go through run, which builds a fresh Dispatcher for
 * each call; saves that need another user go through save_as, which forks. Most tests work in a
 * TempDir and compare the exact error text, the bytes on disk and what is left in the folder. The
 * later ones pin down when a save replaces the file and when it writes in place.
 */
#include "lib/textfile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "lib/tasks.hpp"

using namespace trelvix;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path p;
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/trelvix-text-XXXXXX";
    p = mkdtemp(t);
  }
  ~TempDir() {
    // The error_code overloads keep the destructor from throwing when the cleanup fails.
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all, ec);
    fs::remove_all(p, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Reads the result as soon as dispatch returns, without waiting, so it suits commands that settle
// during the call. If the callback has not run by then, the caller sees "unsettled".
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
  // The empty text, a byte order mark with CRLF, and multi-byte characters would each show a
  // translation or a trimmed end.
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
  // The bytes FF and FE cannot occur in valid UTF-8.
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
  // A failed write must not have created the missing parent folders.
  EXPECT_FALSE(fs::exists(t.p / "no"));
}

// Pipes and devices are refused at once instead of blocking the caller, and
// so is a file too large to be a project, mapping or colour table.
TEST(TextFile, ReadRefusesWhatCannotBeAText) {
  TempDir t;
  auto fifo = t.p / "tuberia";
  // The pipe has no writer, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto big = t.p / "grande.cube";
  { std::ofstream(big) << "x"; }
  // 64 << 20 is 67108864 bytes, and one more is the smallest size over the limit. Growing the file
  // this way need not write the data.
  fs::resize_file(big, (std::uintmax_t{64} << 20) + 1);
  auto fits = t.p / "cabe.cube";
  { std::ofstream(fits) << "LUT_3D_SIZE 2\n"; }
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {fifo.string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {big.string(), "file too large (over 64 MiB)"},
  };
  for (const auto& c : cases) {
    Outcome o = run("read_text", {{"path", c.path}});
    ASSERT_FALSE(o.ok()) << c.path;
    EXPECT_EQ(o.error(), c.want) << c.path;
  }
  Outcome o = run("read_text", {{"path", fits.string()}});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o.value().get<std::string>(), "LUT_3D_SIZE 2\n");
}

TEST(TextFile, ReadOnlyFileIsRefusedAndKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores file modes";
  TempDir t;
  auto path = t.p / "ro.txt";
  std::ofstream(path) << "keep";
  fs::permissions(path, fs::perms::owner_read);
  // The folder is writable, so renaming a new file over this one would work; the save has to
  // respect the mode of the file itself.
  Outcome o = run("write_text", {{"path", path.string()}, {"contents", "new"}});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "Permission denied (os error 13)");
  EXPECT_EQ(slurp(path), "keep");
}

TEST(TextFile, FailedSaveKeepsThePreviousFile) {
  TempDir t;
  auto path = t.p / "show.trelvix";
  std::ofstream(path) << "previous";
  // A disk that fills up half-way: the new text cannot be written whole.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The limit applies to the whole process, so it is set in a child. SIGXFSZ must be ignored, or
  // the write would kill the child instead of failing with an error. The verdict travels in the
  // exit status, because a failed expectation in the child would not reach the parent, and _exit
  // keeps the child from running the parent's cleanup.
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4, 4};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto r = write_text_file(path.string(), "much longer than four bytes");
    _exit(!r.ok() && r.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(path), "previous");
  // no temporary file is left behind
  EXPECT_EQ(std::distance(fs::directory_iterator(t.p), {}), 1);
}

namespace {

constexpr uid_t kNobody = 65534;

struct Node {
  ino_t ino = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
};

// Uses lstat, so a symlink would be described itself and not its target. A path that cannot be
// read gives a Node of zeros.
Node node(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_uid, st.st_gid, st.st_mode, st.st_nlink};
}

// Runs the save as another user when we are root, so that folder modes and
// owners bind; the error text (empty on success) comes back through a pipe.
std::string save_as(bool other, const fs::path& path, const std::string& text) {
  if (!other) {
    auto r = write_text_file(path.string(), text);
    return r.ok() ? "" : r.error();
  }
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  // The user is changed in a child because a process that has given up root cannot take it back.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = "cannot drop privileges";
    // The group goes first: after setuid the process no longer has the right to change it.
    if (setgid(kNobody) == 0 && setuid(kNobody) == 0) {
      auto r = write_text_file(path.string(), text);
      out = r.ok() ? "" : r.error();
    }
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  // The parent has to close its copy of the writing end, or the loop below would never see the end
  // of the data.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

}  // namespace

// What a save may change besides the text: nothing. Ordinary files are
// replaced through a renamed temporary file; the rest are written in place.
TEST(TextFile, SaveKeepsWhatTheFileIs) {
  const bool root = geteuid() == 0;
  struct Row {
    const char* name;
    bool needs_root;                                 // setting the case up needs root
    std::function<void(const fs::path& dir, const fs::path& f)> setup;
    bool as_other;                                   // save as another user (root only)
    bool same_inode;                                 // written in place
    uid_t uid;                                       // owner afterwards (for root cases)
    mode_t mode;                                     // permission bits afterwards
  };
  const uid_t me = geteuid();
  // A file with a second name must keep its inode, or the two names would part. In the sticky
  // folder the other user may write the file but not rename over it, so that save is in place too.
  // The file owned by another user is replaced by root, and the new inode must get the old owner
  // and mode back.
  const Row rows[] = {
      {"ordinary file", false, [](auto&, auto& f) { std::ofstream(f) << "old"; chmod(f.c_str(), 0640); }, false,
       false, me, 0640},
      {"second name", false,
       [](auto& d, auto& f) { std::ofstream(f) << "old"; chmod(f.c_str(), 0604); fs::create_hard_link(f, d / "other.txt"); },
       false, true, me, 0604},
      {"another user's file", true,
       [](auto&, auto& f) { std::ofstream(f) << "old"; chown(f.c_str(), kNobody, kNobody); chmod(f.c_str(), 0620); },
       false, false, kNobody, 0620},
      {"sticky folder, file of another user", true,
       [](auto& d, auto& f) { std::ofstream(f) << "old"; chmod(f.c_str(), 0666); chmod(d.c_str(), 01777); }, true,
       true, 0, 0666},
  };
  for (const auto& r : rows) {
    // Without root these rows are left out and the others still run.
    if (r.needs_root && !root) continue;
    TempDir t;
    // mkdtemp makes the folder accessible to its owner only; the other user must be able to pass
    // through it.
    chmod(t.p.c_str(), 0755);
    const fs::path dir = t.p / "d";
    fs::create_directory(dir);
    const fs::path f = dir / "show.trelvix";
    r.setup(dir, f);
    const Node before = node(f);
    EXPECT_EQ(save_as(r.as_other, f, "new text"), "") << r.name;
    chmod(dir.c_str(), 0755);
    const Node after = node(f);
    EXPECT_EQ(slurp(f), "new text") << r.name;
    // The temporary file and the old one exist side by side until the rename, so a replaced file
    // has a different inode number.
    EXPECT_EQ(after.ino == before.ino, r.same_inode) << r.name;
    EXPECT_TRUE(S_ISREG(after.mode)) << r.name;
    EXPECT_EQ(after.mode & 07777, r.mode) << r.name;
    EXPECT_EQ(after.uid, r.uid) << r.name;
    EXPECT_EQ(after.gid, before.gid) << r.name;
    // The second name lies in the same folder, so the link count is also the number of entries
    // expected there.
    EXPECT_EQ(after.links, before.links) << r.name;
    if (before.links == 2) {
      EXPECT_EQ(slurp(dir / "other.txt"), "new text") << r.name;
    }
    // no temporary file is left behind
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), before.links) << r.name;
  }
}

// Where no temporary file can be made beside it, the file is not touched:
// writing it in place could leave it half-written.
TEST(TextFile, FolderThatTakesNoNewEntryRefusesTheSave) {
  const bool root = geteuid() == 0;
  TempDir t;
  chmod(t.p.c_str(), 0755);
  const fs::path dir = t.p / "d";
  fs::create_directory(dir);
  const fs::path f = dir / "show.trelvix";
  std::ofstream(f) << "old";
  chmod(f.c_str(), 0666);
  // Root saves as another user, who may not add to a 0755 folder of root; anyone else takes the
  // write permission from their own folder. The file itself is 0666, so only the folder stands in
  // the way.
  chmod(dir.c_str(), root ? 0755 : 0555);
  EXPECT_EQ(save_as(root, f, "new text"), "Permission denied (os error 13)");
  // TempDir restores the mode of the top folder only, so this one needs it back before its
  // contents can be removed.
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(slurp(f), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
}

TEST(TextFile, NewFileGetsTheUmaskWhichIsLeftAlone) {
  TempDir t;
  // A new file asks for 0666, and the mask 027 leaves 0640.
  const mode_t old = umask(027);
  ASSERT_TRUE(write_text_file((t.p / "new.txt").string(), "x").ok());
  // umask returns the mask it replaces, so this call restores the old one and shows that the save
  // did not change 027.
  EXPECT_EQ(umask(old), 027);
  EXPECT_EQ(node(t.p / "new.txt").mode & 07777, 0640);
  EXPECT_EQ(slurp(t.p / "new.txt"), "x");
}

TEST(TextFile, APipeIsWrittenNotReplaced) {
  TempDir t;
  const auto fifo = t.p / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody reads: an error, not a hang.
  auto lonely = write_text_file(fifo.string(), "x");
  ASSERT_FALSE(lonely.ok());
  EXPECT_EQ(lonely.error(), "No such device or address (os error 6)");
  // With O_NONBLOCK the reading end opens at once although there is no writer. While it stays
  // open, the short text waits in the pipe's buffer, so one thread can write and then read.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_text_file(fifo.string(), "por la tubería").ok());
  char buf[64] = {};
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(read(reader, buf, sizeof buf))), "por la tubería");
  close(reader);
  EXPECT_TRUE(S_ISFIFO(node(fifo).mode));
}

TEST(TextFile, WritesThroughASymlink) {
  TempDir t;
  std::ofstream(t.p / "real.txt") << "old";
  fs::create_symlink(t.p / "real.txt", t.p / "link.txt");
  // Renaming over the given path would replace the link and leave real.txt with the old text.
  ASSERT_TRUE(run("write_text", {{"path", (t.p / "link.txt").string()}, {"contents", "new"}}).ok());
  EXPECT_TRUE(fs::is_symlink(t.p / "link.txt"));
  EXPECT_EQ(slurp(t.p / "real.txt"), "new");
}
