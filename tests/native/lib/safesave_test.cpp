#include "lib/safesave.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>

#include "../common/files.hpp"
#include "lib/tasks.hpp"
#include "lib/textfile.hpp"

using namespace trelvix;
using namespace trelvixtest;

namespace {

constexpr uid_t kNobody = 65534;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string text_of(const Result<bool>& r) { return r.ok() ? "" : r.error(); }

// Runs fn in a child process, as the user nobody when `other`; its text (a
// save's error, empty on success) comes back through a pipe.
std::string in_child(bool other, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = "cannot drop privileges";
    if (!other || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) out = fn();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

// Fills the filesystem that holds dir: blocks, or inodes with empty files.
void fill_blocks(const fs::path& dir) {
  int fd = ::open((dir / "relleno").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::string chunk(4096, 'r');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}
void fill_inodes(const fs::path& dir) {
  for (int i = 0;; ++i) {
    int fd = ::open((dir / ("n" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) break;
    ::close(fd);
  }
}

// A small tmpfs of its own for one case, in a mount namespace of this test
// process, so it goes with the process whatever happens.
bool private_mounts() {
  static const bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

struct Disk {
  TempDir t{"disk"};
  fs::path dir;
  bool ok = false;
  explicit Disk(const std::string& options) {
    ok = ::mount("tmpfs", t.p.c_str(), "tmpfs", 0, options.c_str()) == 0;
    dir = t.p / "show";
    if (ok) ok = ::mkdir(dir.c_str(), 0777) == 0 && ::chmod(dir.c_str(), 0777) == 0;
  }
  ~Disk() {
    if (ok || fs::exists(dir)) ::umount2(t.p.c_str(), MNT_DETACH);
  }
};

std::string json_of(std::size_t bytes, char fill) {
  std::string s = "{\"L\":[\"";
  s += std::string(bytes, fill);
  return s + "\"]}";
}

}  // namespace

// Every way a save can fail on a real disk: the previous bytes are there
// afterwards, byte for byte, and nothing temporary is left beside them.
TEST(SafeSave, FailuresLeaveThePreviousFile) {
  if (geteuid() != 0 || !private_mounts()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string previous = json_of(12000, 'a');
  const std::string next = json_of(70000, 'b');
  enum class How { save, command, append, save_as_nobody };
  struct Row {
    const char* name;
    const char* mount;                                        // tmpfs options
    std::function<void(const fs::path& dir, const fs::path& f)> spoil;  // after the file exists
    How how;
    std::string want;
  };
  const std::string nospace = "No space left on device (os error 28)";
  const Row rows[] = {
      {"full disk", "size=256k", [](auto& d, auto&) { fill_blocks(d); }, How::save, nospace},
      {"full disk, through write_text", "size=256k", [](auto& d, auto&) { fill_blocks(d); }, How::command, nospace},
      {"no free inode", "size=1m,nr_inodes=16", [](auto& d, auto&) { fill_inodes(d); }, How::save, nospace},
      {"no free inode, 8 KiB free", "size=1m,nr_inodes=16",
       [](auto& d, auto&) {
         fill_blocks(d);
         fill_inodes(d);
         ::truncate((d / "relleno").c_str(), static_cast<off_t>(fs::file_size(d / "relleno")) - 8192);
       },
       How::save, nospace},
      {"read-only disk", "size=1m",
       [](auto& d, auto&) { ASSERT_EQ(::mount(nullptr, d.parent_path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0); },
       How::save, "Read-only file system (os error 30)"},
      {"second name, full disk", "size=256k",
       [](auto& d, auto& f) {
         fs::create_hard_link(f, d / "copia.trelvix");
         fill_blocks(d);
       },
       How::save, nospace},
      {"appending on a full disk", "size=256k", [](auto& d, auto&) { fill_blocks(d); }, How::append, nospace},
      {"another user's file, full disk", "size=256k",
       [](auto& d, auto& f) {
         ::chmod(f.c_str(), 0666);
         fill_blocks(d);
       },
       How::save_as_nobody, nospace},
      {"another user's file in a folder nobody may add to", "size=1m",
       [](auto& d, auto& f) {
         ::chmod(f.c_str(), 0666);
         ::chmod(d.c_str(), 0755);
       },
       How::save_as_nobody, "Permission denied (os error 13)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Disk disk(r.mount);
    ASSERT_TRUE(disk.ok) << "tmpfs " << r.mount;
    const fs::path f = disk.dir / "Mi show.trelvix";
    put(f.string(), previous);
    r.spoil(disk.dir, f);
    const auto before = entries(disk.dir);
    std::string got;
    switch (r.how) {
      case How::save: got = text_of(save_file(f.string(), next)); break;
      case How::append: got = text_of(append_file(f.string(), next)); break;
      case How::save_as_nobody:
        got = in_child(true, [&] { return text_of(save_file(f.string(), next)); });
        break;
      case How::command: {
        TaskRuntime rt(1, 1);
        Dispatcher d(rt);
        add_text_commands(d);
        Call c;
        c.name = "write_text";
        c.payload = Json{{"path", f.string()}, {"contents", next}};
        d.dispatch(std::move(c), [&](Outcome o) { got = o.ok() ? "" : o.error(); });
        break;
      }
    }
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(slurp(f.string()), previous);
    if (fs::exists(disk.dir / "copia.trelvix")) {
      EXPECT_EQ(slurp((disk.dir / "copia.trelvix").string()), previous);
    }
    EXPECT_EQ(entries(disk.dir), before);
  }
}

// The same disks let a save through once there is room again.
TEST(SafeSave, SavesOnceThereIsRoom) {
  if (geteuid() != 0 || !private_mounts()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  Disk disk("size=256k");
  ASSERT_TRUE(disk.ok);
  const fs::path f = disk.dir / "Mi show.trelvix";
  put(f.string(), json_of(12000, 'a'));
  fs::create_hard_link(f, disk.dir / "copia.trelvix");
  fill_blocks(disk.dir);
  ASSERT_FALSE(save_file(f.string(), json_of(70000, 'b')).ok());
  fs::resize_file(disk.dir / "relleno", fs::file_size(disk.dir / "relleno") - 100000);
  // Written in place: both names see the new text.
  ASSERT_TRUE(save_file(f.string(), json_of(70000, 'b')).ok());
  EXPECT_EQ(slurp((disk.dir / "copia.trelvix").string()), json_of(70000, 'b'));
  ASSERT_TRUE(save_file(f.string(), "{}").ok());
  EXPECT_EQ(slurp((disk.dir / "copia.trelvix").string()), "{}");
  ASSERT_TRUE(append_file(f.string(), "\n").ok());
  EXPECT_EQ(slurp(f.string()), "{}\n");
}

// Without a disk of its own: the size limit of the process stops a write
// half-way, on a file written in place and on an appended one.
TEST(SafeSave, SizeLimitStopsNothingHalfWay) {
  TempDir t("safesave");
  const std::string file = t / "rec.mp4";
  const std::string linked = t / "show.trelvix";
  put(file, "abc");
  put(linked, "previous");
  fs::create_hard_link(linked, t / "other.trelvix");
  std::string got = in_child(false, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{6, 6};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    return text_of(append_file(file, "defghij")) + "|" + text_of(save_file(linked, "much longer than six bytes"));
  });
  EXPECT_EQ(got, "File too large (os error 27)|File too large (os error 27)");
  EXPECT_EQ(slurp(file), "abc");
  EXPECT_EQ(slurp(linked), "previous");
  EXPECT_EQ(entries(t.p), (std::set<std::string>{"rec.mp4", "show.trelvix", "other.trelvix"}));
}

// A very long file name still gets its temporary file beside it.
TEST(SafeSave, LongNames) {
  TempDir t("safesave");
  std::string name;
  while (name.size() < 240) name += "canción ";
  name = name.substr(0, 240) + ".trelvix";
  const std::string f = t / name;
  ASSERT_TRUE(save_file(f, "uno").ok());
  ASSERT_TRUE(save_file(f, "dos").ok());
  EXPECT_EQ(slurp(f), "dos");
  EXPECT_EQ(entries(t.p).size(), 1u);
}
