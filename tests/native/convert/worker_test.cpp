// convert_worker against a scripted stand-in converter: plan order, the exact
// arguments, progress, error texts, output folders and process hygiene.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "convert/child.hpp"
#include "support.hpp"

using namespace trelvix::convert;
using namespace converttest;

namespace {

struct Case {
  TempDir t;
  std::string fake = t / "bin/ffmpeg";
  std::string log = t / "log";
  std::string input;
  WorkerPlaces places{t / "data/Convertidos"};
  Progress progress;

  explicit Case(const Fake& f, const std::string& name = "clip.final.avi") : input(t / ("media/" + name)) {
    write_fake(fake, log, f);
    put(input, "not really a video");
  }
  trelvix::Result<std::string> run() { return convert_worker(fake, input, progress.sink(), places); }
  // Sorted because a directory iterator gives no fixed order. Dot files are listed too, so a
  // leftover partial file would show up here. A space sorts before a closing parenthesis, which
  // puts "clip (convertido 2).mp4" ahead of "clip (convertido).mp4".
  std::vector<std::string> media() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(t.p / "media")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// What the default Fake yields for its 10 s duration: 0, 1000000 and 2500000 give 0, 10 and 25;
// the repeated 2500000 adds nothing; 5000000 gives 50; 9990000 is 99.9 and is cut to 99; 20000000
// would be 200 but is held at 99, a repeat again. The leading N/A gives no value.
const std::vector<int> kOneAttempt = {0, 10, 25, 50, 99};

TEST(ConvertWorker, FailedFirstPlanIsRemovedAndTheNextWrites) {
  Fake f;
  f.encoders = "h264_nvenc libvpx-vp9";
  f.fail = "h264_nvenc";
  Case s(f);
  auto out = s.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, s.t / "media/clip.final (convertido).webm");
  EXPECT_EQ(slurp(*out), "whole output of libvpx-vp9");
  EXPECT_EQ(s.media(), (std::vector<std::string>{"clip.final (convertido).webm", "clip.final.avi"}));

  auto runs = runs_of(s.log);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"-hide_banner", "-encoders"}));
  // The wanted plans come from plans_for itself, fed a short listing with the same two encoders.
  // What is checked is that the worker runs them in that order, with the arguments command_line
  // builds.
  auto plans = plans_for(" V h264_nvenc x\n V libvpx-vp9 x\n");
  for (int i = 0; i < 2; ++i) {
    // The converter writes a file of the attempt's own in the output folder.
    const auto& got = runs[i + 1];
    // The partial file's name cannot be foretold, so it is taken from the run, where it is the
    // last argument; its folder, prefix and extension are checked on their own below.
    auto want = command_line(s.input, plans[i], got.back());
    EXPECT_EQ(got, want);
    fs::path part(got.back());
    EXPECT_EQ(part.parent_path(), s.t.p / "media");
    EXPECT_EQ(part.filename().string().rfind(".convirtiendo-", 0), 0u) << part;
    EXPECT_EQ(part.extension(), i == 0 ? ".mp4" : ".webm");
  }
  // Each attempt counts from its own start; 100 only at the end.
  std::vector<int> want = kOneAttempt;
  want.insert(want.end(), kOneAttempt.begin(), kOneAttempt.end());
  want.push_back(100);
  EXPECT_EQ(s.progress.v, want);
}

TEST(ConvertWorker, EveryPlanFailedKeepsAnEarlierGoodOutput) {
  Fake f;
  f.encoders = "libx264 libvpx-vp9";
  f.fail = "libx264 libvpx-vp9";
  Case s(f);
  // Good results from before exist under both names the two plans would write. A worker that wrote
  // straight to the final name, or removed it after a failure, would lose one.
  put(s.t / "media/clip.final (convertido).mp4", "earlier good mp4");
  put(s.t / "media/clip.final (convertido).webm", "earlier good webm");
  auto out = s.run();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "No se pudo convertir el video. libvpx-vp9: error line 3 of libvpx-vp9 | error line 4 of libvpx-vp9 | "
            "error line 5 of libvpx-vp9 | error line 6 of libvpx-vp9 | error line 7 of libvpx-vp9 | "
            "error line 8 of libvpx-vp9");
  EXPECT_EQ(slurp(s.t / "media/clip.final (convertido).mp4"), "earlier good mp4");
  EXPECT_EQ(slurp(s.t / "media/clip.final (convertido).webm"), "earlier good webm");
  EXPECT_EQ(s.media().size(), 3u);  // no partial file left
  EXPECT_EQ(std::count(s.progress.v.begin(), s.progress.v.end(), 100), 0);
}

TEST(ConvertWorker, AnInputWithoutPictureStopsAtTheFirstPlanWithItsReason) {
  Fake f;
  f.encoders = "libx264 libvpx-vp9";
  // The stream listing, then the converter's reason, as it writes them.
  f.extra = "echo \"Input #0, mp3, from 'x':\" >&2; echo '  Metadata:' >&2; echo '    encoder : Lavf' >&2;"
            "echo '  Duration: 00:00:02.04, start: 0.025057, bitrate: 64 kb/s' >&2;"
            "echo '  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s' >&2;"
            "echo \"Stream map '0:v:0' matches no streams.\" >&2;"
            "echo \"To ignore this, add a trailing '?' to the map.\" >&2; exit 1";
  Case s(f, "solo sonido.mp3");
  auto out = s.run();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("No se pudo convertir el video. libx264: Stream map '0:v:0' matches no streams. | "
                              "To ignore this, add a trailing '?' to the map. | ",
                              0),
            0u)
      << out.error();
  EXPECT_EQ(runs_of(s.log).size(), 2u);  // the probe and one plan
  EXPECT_EQ(s.media(), std::vector<std::string>{"solo sonido.mp3"});
}

// A source converted again replaces its own output; a name held by anything
// else (another source's conversion, a file of the user's) is kept, and the
// output takes the next free number.
TEST(ConvertWorker, OutputNamesNeverTakeAnotherFile) {
  Case s(Fake{}, "clip.3gp");
  auto first = s.run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, s.t / "media/clip (convertido).mp4");
  std::vector<int> want = kOneAttempt;
  want.push_back(100);
  EXPECT_EQ(s.progress.v, want);

  const std::string other = s.t / "media/clip.flv";
  put(other, "another video");
  auto second = convert_worker(s.fake, other, s.progress.sink(), s.places);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, s.t / "media/clip (convertido 2).mp4");

  // Changed content does not cut the tie between a source and its output: converting clip.3gp
  // again overwrites the same name and does not move on to a number.
  put(*first, "touched by the user since");
  auto again = s.run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(slurp(*first), "whole output of libx264");

  // The plain name, 2 and 3 are now taken, the last by a file no conversion made, so clip.mkv
  // lands on 4.
  put(s.t / "media/clip (convertido 3).mp4", "a file of the user's");
  const std::string third = s.t / "media/clip.mkv";
  put(third, "a third video");
  auto placed = convert_worker(s.fake, third, s.progress.sink(), s.places);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, s.t / "media/clip (convertido 4).mp4");
  EXPECT_EQ(slurp(s.t / "media/clip (convertido 3).mp4"), "a file of the user's");
  EXPECT_EQ(s.media(), (std::vector<std::string>{"clip (convertido 2).mp4", "clip (convertido 3).mp4",
                                                 "clip (convertido 4).mp4", "clip (convertido).mp4", "clip.3gp",
                                                 "clip.flv", "clip.mkv"}));
}

TEST(ConvertWorker, NoUsableEncoder) {
  Fake f;
  f.encoders = "h264_vaapi mjpeg";
  Case s(f);
  auto out = s.run();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Este convertidor no trae un codificador de video que sirva.");
  EXPECT_EQ(runs_of(s.log).size(), 1u);
}

TEST(ConvertWorker, UnknownDurationGivesOnlyTheFinalHundred) {
  Fake f;
  f.duration = "N/A";
  Case s(f);
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.progress.v, std::vector<int>{100});
}

TEST(ConvertWorker, IllFormedTextAndFullPipesDoNotStopTheReading) {
  Fake f;
  // 300000 bytes on each stream exceed the usual 64 KiB of a Linux pipe. A reader that drained one
  // stream to its end before the other would leave the child blocked on a write, and the test
  // would hang.
  f.flood = true;
  Case s(f);
  auto out = s.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(s.progress.v.back(), 100);

  f.fail = "libx264";
  f.encoders = "libx264";
  f.progress = "0";
  Case bad(f);
  auto err = bad.run();
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().find("libx264: "), std::string::npos);
}

TEST(ConvertWorker, ProbeNeverTouchesAUsersFile) {
  Case s(Fake{});
  put(s.t / "media/.qz-prueba", "the user's own");
  ASSERT_TRUE(s.run());
  EXPECT_EQ(slurp(s.t / "media/.qz-prueba"), "the user's own");
  EXPECT_EQ(s.media(), (std::vector<std::string>{".qz-prueba", "clip.final (convertido).mp4", "clip.final.avi"}));
}

TEST(ConvertWorker, InputNameReachesTheConverterAsOneArgument) {
  // Quotes, semicolons, command substitution, backticks and a glob: if a shell evaluated this
  // path, the touch commands in it would create the files looked for below.
  const std::string name = "x'; touch pwned; echo '$(touch pwned2) `touch pwned3` *.avi";
  Case s(Fake{}, name);
  auto out = s.run();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(fs::path(*out).filename(), "x'; touch pwned; echo '$(touch pwned2) `touch pwned3` * (convertido).mp4");
  auto runs = runs_of(s.log);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1][4], s.input);
  for (const char* p : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(s.t / ("media/" + std::string(p))));
    EXPECT_FALSE(fs::exists(p));
  }
}

TEST(ConvertWorker, ConverterThatCannotStart) {
  TempDir t;
  put(t / "in.avi", "x");
  // Nothing exists at this path, so the start fails with ENOENT. The second try meets a file
  // without an execute bit and gets EACCES, even as root, who needs at least one such bit to run a
  // file.
  auto out = convert_worker(t / "missing/ffmpeg", t / "in.avi", [](int) {}, {t / "fb"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  put(t / "plain", "#!/bin/sh\n");
  out = convert_worker(t / "plain", t / "in.avi", [](int) {}, {t / "fb"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Permission denied (os error 13)");
}

// Runs fn in a child process under the "nobody" ids (for root, mode bits
// mean nothing) and returns its exit code; -1 when the ids cannot be dropped.
int as_nobody(const fs::path& tree, const std::function<int()>& fn) {
  const uid_t nobody = 65534;
  // Done while still root: the child has to own the tree, or the owner bits set by the caller
  // would not apply to it.
  if (::geteuid() == 0) {
    for (auto& e : fs::recursive_directory_iterator(tree))
      if (::lchown(e.path().c_str(), nobody, nobody) != 0) return -1;
    if (::lchown(tree.c_str(), nobody, nobody) != 0) return -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // Groups and gid go first and the uid last, since without the root uid the other two could no
    // longer be changed. 100 marks a failure here, so fn must not return it.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                             ::setresuid(nobody, nobody, nobody) != 0))
      ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

TEST(ConvertWorker, UnwritableFolderSendsTheOutputToTheDataFolder) {
  Case s(Fake{});
  // Read and enter, but no write for anyone. as_nobody gives the tree to the child's ids when run
  // as root, so the owner bits count; the top folder stays writable for its owner, so data/ can be
  // filled.
  fs::permissions(s.t.p / "media", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(s.t.p, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
  // Test macros in the forked child would not reach the parent's results, so the outcome travels
  // as an exit code: 1 for a failed conversion, 2 for a wrong path.
  int code = as_nobody(s.t.p, [&] {
    auto out = convert_worker(s.fake, s.input, [](int) {}, s.places);
    if (!out) return 1;
    return *out == s.t / "data/Convertidos/clip.final (convertido).mp4" ? 0 : 2;
  });
  if (code == -1) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(slurp(s.t / "data/Convertidos/clip.final (convertido).mp4"), "whole output of libx264");
  EXPECT_EQ(s.media(), std::vector<std::string>{"clip.final.avi"});
}

TEST(ConvertHygiene, NoShellNoInheritedDescriptorsNullInputDefaultSignals) {
  Fake f;
  TempDir t0;
  const std::string report = t0 / "report";
  f.extra = "for f in /proc/$$/fd/*; do echo \"$f $(readlink \"$f\")\"; done > '" + report +
            "'; grep SigIgn /proc/$$/status >> '" + report + "'";
  Case s(f);
  // A descriptor of the program opened without close-on-exec.
  const std::string marker = s.t / "marker";
  put(marker, "m");
  int leaked = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto out = s.run();
  ::close(leaked);
  ASSERT_TRUE(out) << out.error();

  auto lines = lines_of(slurp(report));
  ASSERT_GE(lines.size(), 4u);
  bool null_input = false;
  for (auto& l : lines) {
    EXPECT_EQ(l.find(marker), std::string::npos) << l;
    if (l.find("/fd/0 /dev/null") != std::string::npos) null_input = true;
  }
  EXPECT_TRUE(null_input) << slurp(report);
  const std::string& ign = lines.back();
  ASSERT_EQ(ign.rfind("SigIgn:", 0), 0u);
  unsigned long long mask = std::stoull(ign.substr(7), nullptr, 16);
  // Signal n is bit n-1 of the mask; SIGPIPE is 13 on Linux, so the bit is 0x1000. An ignored
  // signal stays ignored across exec, so the start of a child has to reset it.
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ign;

  // This process, though, ignores SIGPIPE.
  struct sigaction now{};
  ::sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(ConvertHygiene, ChildEndsWithTheProgram) {
  TempDir t;
  put(t / "long", "#!/bin/sh\nexec sleep 30\n", true);
  // helper (reaps orphans) -> program (starts the child, then exits) -> child
  pid_t helper = ::fork();
  if (helper == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(10);
    pid_t program = ::fork();
    if (program == 0) {
      auto c = Child::start(t / "long", {});
      if (!c) ::_exit(11);
      pid_t pid = c->pid();
      if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(12);
      ::_exit(0);  // no destructors: the process simply goes away
    }
    pid_t child = -1;
    if (::read(fds[0], &child, sizeof child) != sizeof child) ::_exit(13);
    int st;
    ::waitpid(program, &st, 0);
    // The program has been reaped, so its orphan now belongs to the helper and waitpid accepts it.
    // The wait lasts about 5 s (500 times 10 ms), far less than the 30 s sleep, so a normal end
    // cannot pass: exit code 0 needs a death by SIGKILL.
    for (int i = 0; i < 500; ++i) {
      pid_t r = ::waitpid(child, &st, WNOHANG);
      if (r == child) ::_exit(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL ? 0 : 14);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::_exit(15);
  }
  int st = 0;
  ::waitpid(helper, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(ConvertHygiene, DroppedChildIsKilledAndReaped) {
  TempDir t;
  put(t / "long", "#!/bin/sh\nexec sleep 30\n", true);
  pid_t pid;
  {
    auto c = Child::start(t / "long", {});
    ASSERT_TRUE(c) << c.error();
    pid = c->pid();
  }
  // Signal 0 sends nothing and just asks whether the pid exists. A zombie still counts as
  // existing, so the destructor has to wait for the child as well as kill it.
  EXPECT_EQ(::kill(pid, 0), -1);  // gone, not even a zombie
}

}  // namespace
