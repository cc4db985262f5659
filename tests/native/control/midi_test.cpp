// MIDI input through a JACK server on the dummy driver (no sound card): the
// test plays a virtual output port into every input that midi_start opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "control/control.hpp"
#include "support.hpp"

// POSIX leaves this declaration to the program. It is passed on so that jackd inherits the
// environment of the test.
extern char** environ;

using namespace trelvix;
using namespace trelvix::control;
using namespace trelvix::testing;

namespace {

// A private jackd for this test process, found by clients through JACK_DEFAULT_SERVER.
class JackServer {
 public:
  // The process id in the name keeps test processes that run at the same time from sharing a
  // server or a log file.
  JackServer() : name_("trelvix-test-" + std::to_string(::getpid())), log_("/tmp/" + name_ + ".log") {
    std::vector<std::string> args = {"jackd", "-n", name_, "--no-realtime", "--sync", "-d", "dummy", "-r", "48000", "-p", "256"};
    // These pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, output goes to the log first and then standard error is made a copy of it. The
    // order matters, because the second step duplicates what the first one opened.
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawnp(&pid_, "jackd", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself and does not report through errno, so rc is
    // what gets printed.
    if (rc != 0) {
      failure_ = std::string("cannot run jackd: ") + std::strerror(rc);
      pid_ = -1;
      return;
    }
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // The probes below fail until the server is up, and the library would print messages about
    // each failure.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      // Returns 0 while jackd is still running. Once it returns the pid, the process has been
      // reaped and its number may be reused, so pid_ is cleared to keep the destructor from
      // signalling it.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = "jackd exited: " + log_tail();
        return;
      }
      jack_status_t st;
      // The options tell the library to use the server named here and not to start one by itself,
      // so success proves that this jackd answers.
      if (jack_client_t* probe =
              jack_client_open("probe", jack_options_t(JackNoStartServer | JackServerName), &st, name_.c_str())) {
        jack_client_close(probe);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // pid_ stays set here, so the destructor still stops the server that was too slow.
    failure_ = "jackd did not answer within 5 s: " + log_tail();
  }

  ~JackServer() {
    // The check matters because kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(log_.c_str());
  }

  const std::string& failure() const { return failure_; }

 private:
  std::string log_tail() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    std::string t = s.str();
    // Keeps the last 400 characters, where the reason for an exit is most likely to stand.
    return t.size() > 400 ? t.substr(t.size() - 400) : t;
  }

  // The order counts: log_ is built from name_, and members are initialised in the order of their
  // declaration.
  std::string name_, log_, failure_;
  pid_t pid_ = -1;
};

using Msg = std::vector<unsigned char>;

// googletest builds a new fixture for each test, so every test starts and stops a jackd of its
// own.
class MidiThroughJack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test body is skipped but TearDown still runs, with out_ never created.
    if (!jack_.failure().empty()) GTEST_SKIP() << "no JACK server for the MIDI test: " << jack_.failure();
    out_ = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "trelvix-test");
    // Client and port name together form "trelvix-test:keys", the name the tests expect in the
    // answer.
    out_->openVirtualPort("keys");
  }
  void TearDown() override {
    c_.reset();  // inputs close while the server still runs
    out_.reset();
  }

  void send(const Msg& m) { out_->sendMessage(&m); }

  // A new JACK connection carries data only from a later process cycle on:
  // probe until a controller gets through, then start from no events.
  void wait_until_connected() {
    for (int i = 0; i < 50 && ev_.all().empty(); ++i) {
      // Controller 127 on channel 16, which no test below sends, tried up to 50 times at 100 ms
      // intervals.
      send({0xBF, 127, 0});
      ev_.wait(1, 100ms);
    }
    ASSERT_FALSE(ev_.all().empty()) << "the test port never reached the input";
    // Probes still under way must arrive before the list is cleared, or a test would count them as
    // its own events.
    std::this_thread::sleep_for(100ms);
    ev_.clear();
  }

  JackServer jack_;  // declared first: stops last
  Events ev_;
  std::shared_ptr<Control> c_ = std::make_shared<Control>();
  std::unique_ptr<RtMidiOut> out_;
};

}  // namespace

TEST_F(MidiThroughJack, NotesAndControllersArrive) {
  Outcome names = midi_start(*c_, MidiSystem::jack, ev_.sink());
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->dump(), R"(["trelvix-test:keys"])");
  wait_until_connected();

  const double before = wall_ms();
  send({0x90, 60, 100});                          // note on
  send({0xB0, 7, 64});                            // controller
  send({0xC0, 5});                                // program change: two bytes, dropped
  send({0xFE});                                   // active sensing: filtered out
  send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});     // system exclusive: filtered out
  send({0xFC});                                   // stop: dropped
  send({0x80, 60, 0});                            // note off
  send({0xE1, 0, 64});                            // pitch bend
  auto got = ev_.wait(4);
  std::vector<std::string> texts;
  for (auto& r : got) {
    // Each note carries its arrival on the wall clock fourth.
    ASSERT_EQ(r.payload.size(), 4u) << r.payload.dump();
    // The arrival time must lie between the moment before the first send and now. It differs on
    // every run, so it is removed before the texts are compared.
    const double at = r.payload[3].get<double>();
    EXPECT_GE(at, before);
    EXPECT_LE(at, wall_ms());
    r.payload.erase(3);
    texts.push_back(r.name + " " + r.payload.dump());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"qz-midi [144,60,100]", "qz-midi [176,7,64]", "qz-midi [128,60,0]",
                                              "qz-midi [225,0,64]"}));
}

TEST_F(MidiThroughJack, ClockAt120BpmGivesOneTempoPerBeat) {
  ASSERT_TRUE(midi_start(*c_, MidiSystem::jack, ev_.sink()));
  wait_until_connected();
  const auto tick = std::chrono::nanoseconds(20833333);
  // Ticks are due at fixed points counted from here, so one late wake-up does not delay all that
  // follow. The first comes one tick after Start, which puts the 24th 500 ms after it.
  auto at = std::chrono::steady_clock::now();
  send({0xFA});
  for (int i = 0; i < 4 * 24; ++i) {
    at += tick;
    std::this_thread::sleep_until(at);
    send({0xF8});
  }
  // One start and four beats, from 4 * 24 = 96 ticks.
  auto got = ev_.wait(5);
  std::string seen;
  for (auto& r : got) seen += r.payload.dump() + " ";
  ASSERT_EQ(got.size(), 5u) << seen;
  EXPECT_EQ(got[0].name, "qz-midiclock");
  EXPECT_EQ(got[0].payload.dump(), R"([0.0,"start"])");
  double sum = 0;
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, "qz-midiclock");
    EXPECT_EQ(got[i].payload[1], "beat");
    const double bpm = got[i].payload[0].get<double>();
    EXPECT_NEAR(bpm, 120.0, 10.0) << "beat " << i;  // one JACK period of jitter is about 1 %
    std::cout << "beat " << i << ": " << bpm << " BPM\n";
    sum += bpm;
  }
  // The average is held to a tighter limit because a beat that ends late makes the next one
  // shorter, so most of the jitter cancels out.
  EXPECT_NEAR(sum / 4, 120.0, 4.0);
}

TEST_F(MidiThroughJack, SearchingAgainKeepsOneConnectionPerInput) {
  // The command picks JACK from the environment, as the tests run it.
  ::setenv("TRELVIX_MIDI_API", "jack", 1);
  TaskRuntime rt(1, 1);
  Dispatcher d(rt);
  add_control_commands(d, c_);
  for (int i = 0; i < 2; ++i) {
    Outcome names = call(d, "midi_start", Json::object(), ev_.sink());
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(names->dump(), R"(["trelvix-test:keys"])");
  }
  ::unsetenv("TRELVIX_MIDI_API");
  {
    // The control object holds only a weak reference to the open inputs, so it has to be locked
    // first. The inner block lets go of it again before the test goes on.
    auto midi = c_->midi.lock();
    ASSERT_TRUE(midi);
    EXPECT_EQ((*midi)->open_count(), 1u);
  }
  wait_until_connected();
  send({0x90, 1, 1});
  ASSERT_EQ(ev_.wait(1).size(), 1u);
  // The wait above returns with the first event; this pause gives a second copy time to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ev_.all().size(), 1u);  // heard once, not once per search
}

TEST_F(MidiThroughJack, PortNamesThatAreNotUtf8StillMakeAnAnswer) {
  RtMidiOut odd(RtMidi::UNIX_JACK, "trelvix-test");
  odd.openVirtualPort("b\xff");
  Outcome names = midi_start(*c_, MidiSystem::jack, ev_.sink());
  ASSERT_TRUE(names) << names.error();
  std::string text;
  ASSERT_NO_THROW(text = names->dump());
  // The invalid byte must appear as U+FFFD. The fixture's own port may be listed too, so the test
  // searches the text and does not compare all of it.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
}

TEST(MidiWithoutDevices, NoSequencerGivesAnEmptyList) {
  // With a sequencer present the list could contain real ports, and the empty answer below would
  // not hold.
  if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  Control c;
  Events ev;
  Outcome names = midi_start(c, MidiSystem::alsa, ev.sink());
  // A missing sequencer counts as success with no inputs, not as an error.
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->dump(), "[]");
}
