// The sound commands against a sound server started for the test, with null
// sinks `room` and `phones`.
#include "sound/sound.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace trelvix;

// The chain is followed past the direct parent: the child descends from this process and also from
// this process's own parent, two steps up. A process does not count as its own descendant.
TEST(SoundProcesses, DescendantsByParentChain) {
  pid_t child = fork();
  // The child only waits to be killed. If pause() returned, _exit would end it before it could run
  // on into the rest of the tests.
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sound::descends_from(child, getpid()));
  EXPECT_TRUE(sound::descends_from(child, getppid()));
  EXPECT_FALSE(sound::descends_from(getpid(), child));
  EXPECT_FALSE(sound::descends_from(getpid(), getpid()));
  // Linux process ids stay far below this number, so the chain has no start to follow and the
  // answer is false.
  EXPECT_FALSE(sound::descends_from(999999999, getpid()));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp still runs TearDown, which finds server_ at -1 and dir_ empty and so does
    // nothing.
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pulseaudio";
    char tmpl[] = "/tmp/trelvix-sound-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(tmpl, 0700);
    // Both variables are set before the fork, so the server and the client code in this process
    // look for the socket in the same private directory.
    setenv("XDG_RUNTIME_DIR", tmpl, 1);
    setenv("PULSE_RUNTIME_PATH", (dir_ + "/pulse").c_str(), 1);
    server_ = fork();
    if (server_ == 0) {
      int null = open("/dev/null", 1);
      dup2(null, 2);
      // With -n the default script is not loaded, so the two sinks below are the only ones, and
      // the idle time of -1 keeps the server up between clients.
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
             "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=room",
             "--load=module-null-sink sink_name=phones", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(server_, 0);
    // Up to 100 waits of 50 ms, so five seconds, for the socket to appear.
    for (int i = 0; i < 100 && !fs::exists(dir_ + "/pulse/native"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(dir_ + "/pulse/native"));
  }
  void TearDown() override {
    if (server_ > 0) {
      // The server is reaped before its directory is removed, so it cannot write there afterwards.
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string dir_;
  pid_t server_ = -1;
};

TEST_F(SoundServer, ListsSinksAndLeavesMonitorsOut) {
  auto s = sound::make_sound();
  auto d = sound::list_devices(*s);
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->outputs.size(), 2u);
  EXPECT_EQ(d->outputs[0].id, "room");
  EXPECT_EQ(d->outputs[1].id, "phones");
  EXPECT_FALSE(d->outputs[0].name.empty());
  // Each null sink brings a monitor source with it, which would otherwise show up among the
  // inputs.
  for (auto& i : d->inputs) EXPECT_EQ(i.id.find(".monitor"), std::string::npos) << i.id;
}

TEST_F(SoundServer, RouteAndCueAnswerWhetherTheSinkTookIt) {
  auto s = sound::make_sound();
  // [sink, answer]
  for (auto [sink, want] : {std::pair{"phones", true}, {"", true}, {"gone", false}}) {
    auto r = sound::route(*s, sink);
    // The outer result says whether the call worked, the inner bool whether the sink took the
    // sound; an unknown sink is a plain false, not an error.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, want) << sink;
  }
  fs::path missing = fs::path(dir_) / "none.webm";
  for (auto [sink, want] : {std::pair{"", false}, {"gone", false}, {"phones", false}}) {
    auto r = sound::play_cue(*s, missing.string(), sink);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, want) << sink;
  }
  sound::stop_cue(*s);
  auto b = sound::beep(*s, "gone");
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);
}

TEST(SoundNoServer, ReportsTheMissingServer) {
  setenv("PULSE_SERVER", "unix:/nonexistent/trelvix-no-server", 1);
  auto s = sound::make_sound();
  auto d = sound::list_devices(*s);
  // Cleared before the first assertion, since a failed ASSERT returns at once and would leave
  // later tests pointed at the dead address.
  unsetenv("PULSE_SERVER");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "No hay servidor de sonido.");
}

