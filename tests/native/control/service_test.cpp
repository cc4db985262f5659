// The UDP services through their commands, on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <numeric>

#include "control/artnet.hpp"
#include "control/control.hpp"
#include "control/mailbox.hpp"
#include "osc_build.hpp"
#include "shell/commands.hpp"
#include "support.hpp"

extern char** environ;

using namespace trelvix;
using namespace trelvix::control;
using namespace trelvix::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

class ControlServices : public ::testing::Test {
 protected:
  // Registers the commands on the same Control the tests hold in c, so a test can reach into its
  // slots, as the poison tests do.
  ControlServices() : d(rt) { add_control_commands(d, c); }
  ~ControlServices() override { c.reset(); }  // receivers end before the event recorder goes

  // Settles one command before returning. Events go to ev, which keeps adding to one list until a
  // test clears it.
  Outcome run(const std::string& name, Json args = Json::object()) { return call(d, name, std::move(args), ev.sink()); }

  // The declaration order counts: d is built from rt, and all four members exist before the
  // constructor body registers the commands.
  Events ev;
  TaskRuntime rt{1, 1};
  Dispatcher d;
  std::shared_ptr<Control> c = std::make_shared<Control>();
};

// Builds an ArtDmx packet: 18 header bytes, then the levels. The universe goes low byte first and
// the length high byte first, so universe 0x0102 is written 02 01 and 512 levels are written 02
// 00.
Bytes artnet(std::uint16_t universe, Bytes levels) {
  Bytes p = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 14, 0, 0, std::uint8_t(universe),
             std::uint8_t(universe >> 8), std::uint8_t(levels.size() >> 8), std::uint8_t(levels.size())};
  // The header fills the first 18 bytes exactly. The resize makes room for the levels, which the
  // copy below needs because it does not grow the vector.
  p.resize(18 + levels.size());
  std::copy(levels.begin(), levels.end(), p.begin() + 18);
  return p;
}

// Runs oscsend (liblo's independent encoder) against 127.0.0.1:port.
int oscsend(std::uint16_t port, std::vector<std::string> args) {
  std::vector<std::string> all = {"oscsend", "127.0.0.1", std::to_string(port)};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of all, which must not change or go away until the spawn
  // has returned.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  // The spawn call finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid;
  // Any result but 0 means that no process was started, so there is nothing to wait for.
  if (posix_spawnp(&pid, "oscsend", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and counts as -1, so callers need to test only for
  // 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class T>
void poison(Poisonable<T>& slot) {
  try {
    // The exception leaves the block while g still holds the lock, so the guard is destroyed
    // during unwinding. Start commands that use the slot afterwards answer with the poisoned lock
    // error.
    auto g = slot.lock();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

TEST_F(ControlServices, AllCommandsAreInstalled) {
  // Uses a dispatcher of its own, because d already has the control commands from the fixture and
  // would not show what install_commands adds.
  Dispatcher full(rt);
  install_commands(full, create_services());
  for (const char* name : {"midi_start", "osc_start", "osc_stop", "artnet_start", "artnet_stop", "artnet_send"})
    EXPECT_TRUE(full.has(name)) << name;
}

TEST_F(ControlServices, ArgumentErrors) {
  struct Case {
    const char* cmd;
    Json args;
    const char* text;
  };
  // The texts are compared whole. They cover a number outside its type (70000 and 65536 for u16,
  // 256 for u8), a wrong type, and a missing key.
  const Case cases[] = {
      {"osc_start", {{"port", 70000}, {"lan", false}},
       "invalid args `port` for command `osc_start`: invalid value: integer `70000`, expected u16"},
      {"osc_start", {{"port", "7000"}, {"lan", false}},
       "invalid args `port` for command `osc_start`: invalid type: string \"7000\", expected u16"},
      {"osc_start", {{"port", 7000}},
       "invalid args `lan` for command `osc_start`: command osc_start missing required key lan"},
      {"artnet_start", Json::object(),
       "invalid args `lan` for command `artnet_start`: command artnet_start missing required key lan"},
      {"artnet_send", {{"ip", "127.0.0.1"}, {"universe", 65536}, {"data", Json::array()}},
       "invalid args `universe` for command `artnet_send`: invalid value: integer `65536`, expected u16"},
      {"artnet_send", {{"ip", "127.0.0.1"}, {"universe", 0}, {"data", {1, 256}}},
       "invalid args `data` for command `artnet_send`: invalid value: integer `256`, expected u8"},
  };
  for (const Case& k : cases) {
    Outcome o = run(k.cmd, k.args);
    // Stops the test here, since error() is only meaningful on a failed outcome.
    ASSERT_FALSE(o) << k.cmd;
    EXPECT_EQ(o.error(), k.text);
  }
  // Commands without a result resolve with null, also when nothing runs.
  for (const char* stop : {"osc_stop", "artnet_stop"}) {
    // No test step has started a receiver, so this is a stop with nothing to stop.
    Outcome o = run(stop);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->is_null());
  }
}

TEST_F(ControlServices, ArtDmxSendCases) {
  // The command takes no port, so the peer has to own the Art-Net port itself. It is bound before
  // the first send, so that packets queue until receive() reads them.
  Peer desk(kArtNetPort);
  struct Case {
    const char* ip;
    std::uint16_t universe;
    std::size_t levels;
    std::size_t size;
    Bytes tail;  // SubUni, Net, Length hi, Length lo
  };
  // Sizes are 18 header bytes plus the levels: 3 levels are padded to 4 and give 22, and 600 are
  // cut to 512 and give 530. Universe 0x8123 loses its top bit and travels as 23 01.
  const Case cases[] = {
      {"127.0.0.1", 0, 3, 22, {0x00, 0x00, 0x00, 0x04}},
      {"127.0.0.1", 1, 600, 530, {0x01, 0x00, 0x02, 0x00}},
      {"127.0.0.1", 2, 0, 18, {0x02, 0x00, 0x00, 0x00}},
      {"127.0.0.1", 0x8123, 2, 20, {0x23, 0x01, 0x00, 0x02}},
      {"localhost", 5, 2, 20, {0x05, 0x00, 0x00, 0x02}},  // a name with an IPv6 address too
  };
  std::optional<std::uint16_t> from;
  for (const Case& k : cases) {
    Json data = Json::array();
    // The levels run 1, 8, 15 and so on, and repeat only after 256 steps, so a shifted or swapped
    // level does not go unnoticed.
    for (std::size_t i = 0; i < k.levels; ++i) data.push_back((i * 7 + 1) % 256);
    Outcome o = run("artnet_send", {{"ip", k.ip}, {"universe", k.universe}, {"data", data}});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->is_null());
    auto got = desk.receive();
    ASSERT_TRUE(got) << k.universe;
    const Bytes& p = got->first;
    ASSERT_EQ(p.size(), k.size) << k.universe;
    Bytes head = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 0x0E, 0x00, 0x00};
    head.insert(head.end(), k.tail.begin(), k.tail.end());
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 18), head) << k.universe;
    // Only the first 512 levels are sent, so the 600-level case must not be compared beyond them.
    for (std::size_t i = 0; i < std::min<std::size_t>(k.levels, 512); ++i)
      ASSERT_EQ(p[18 + i], (i * 7 + 1) % 256) << k.universe << " byte " << i;
    // Three levels fill bytes 18 to 20, so byte 21 is the padding that makes the length even.
    if (k.levels == 3) {
      EXPECT_EQ(p[21], 0);
    }
    // Every packet leaves from the same local port.
    if (from) {
      EXPECT_EQ(got->second, *from);
    }
    from = got->second;
  }
}

TEST_F(ControlServices, ArtNetSendFailures) {
  Outcome o = run("artnet_send", {{"ip", ""}, {"universe", 0}, {"data", Json::array()}});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "Name or service not known");
  // The sender is IPv4: an IPv6 destination fails with the system's text.
  o = run("artnet_send", {{"ip", "::1"}, {"universe", 0}, {"data", Json::array()}});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "Address family not supported by protocol (os error 97)");
}

TEST_F(ControlServices, ArtNetReceiver) {
  // The start has to be answered before anything is sent, or the first packets could reach a port
  // nobody has bound yet.
  ASSERT_TRUE(run("artnet_start", {{"lan", false}}));
  Peer desk;
  Bytes zero(512, 0), one = zero;
  one[0] = 255;
  Bytes big = artnet(0, zero);  // 700 bytes: above the 600-byte buffer
  // The length field still says 512, so the packet would be valid if its 700 bytes were accepted.
  // Only the size of the datagram rules it out.
  big.resize(700, 0);
  big[18] = 77;  // would read as a change if the datagram were parsed cut short
  // The top bit is not part of the universe: 0x8102 counts as 0x0102, which is 258. The last
  // packet in the list therefore compares with this one.
  Bytes net = artnet(0x8102, {1, 2});
  net[14] = 0x02;
  net[15] = 0x81;
  const std::vector<Bytes> packets = {
      artnet(0, zero),  // first of universe 0: reference only
      artnet(0, zero),  // unchanged: nothing
      Bytes(10, 'x'),   // garbage: ignored
      big,              // too large: dropped whole
      artnet(0, one),   // channel 1 → 255
      net,              // universe 258, first: reference only
      artnet(0x0102, {1, 3}),
  };
  // One socket sends them all in list order, and the expected events depend on it, since each
  // packet is compared with the one before it in its universe.
  for (const Bytes& p : packets) desk.send(kArtNetPort, p);
  // The last packet causes the second event, so an event wrongly raised by an earlier packet would
  // take one of the first two places and show up below.
  auto got = ev.wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "qz-dmx");
  EXPECT_EQ(got[0].payload.dump(), R"({"universe":0,"changes":[[1,255]]})");
  // Channels count from 1. Channel 1 stayed at 1 and is left out, while channel 2 went from 2 to
  // 3.
  EXPECT_EQ(got[1].payload.dump(), R"({"universe":258,"changes":[[2,3]]})");

  // After a restart the first packet of a universe only sets the reference again.
  ASSERT_TRUE(run("artnet_start", {{"lan", false}}));
  // Drops the two events from before, so that the next wait counts new ones only.
  ev.clear();
  // Before the restart the reference had channel 1 at 255. Had it survived, this packet would have
  // reported [1,0] as the first event.
  desk.send(kArtNetPort, artnet(0, zero));
  desk.send(kArtNetPort, artnet(0, one));
  got = ev.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.dump(), R"({"universe":0,"changes":[[1,255]]})");

  ASSERT_TRUE(run("artnet_stop"));
  // Stopped: the port is free again.
  EXPECT_NO_THROW(Peer{kArtNetPort});
}

TEST_F(ControlServices, OscFromAnIndependentEncoder) {
  // The helper closes its socket before it returns, which leaves the port open for osc_start.
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(run("osc_start", {{"port", port}, {"lan", false}}));
  struct Case {
    std::vector<std::string> args;
    const char* payload;
  };
  // The first argument alone decides the value: "si" gives null although an int follows, and "fi"
  // gives its float. T and F become 1 and 0, while strings, N and no arguments give null.
  const Case cases[] = {
      {{"/qz/a", "i", "42"}, R"({"addr":"/qz/a","value":42})"},
      {{"/qz/b", "f", "0.25"}, R"({"addr":"/qz/b","value":0.25})"},
      {{"/qz/c", "d", "0.25"}, R"({"addr":"/qz/c","value":0.25})"},
      {{"/qz/d", "h", "3"}, R"({"addr":"/qz/d","value":3})"},
      {{"/qz/e", "T"}, R"({"addr":"/qz/e","value":1})"},
      {{"/qz/f", "F"}, R"({"addr":"/qz/f","value":0})"},
      {{"/qz/g", "s", "hola"}, R"({"addr":"/qz/g","value":null})"},
      {{"/qz/h"}, R"({"addr":"/qz/h","value":null})"},
      {{"/qz/i", "N"}, R"({"addr":"/qz/i","value":null})"},
      {{"/qz/j", "si", "x", "5"}, R"({"addr":"/qz/j","value":null})"},
      {{"/otro/k", "fi", "1.5", "2"}, R"({"addr":"/otro/k","value":1.5})"},
  };
  std::size_t n = 0;
  for (const Case& k : cases) {
    ASSERT_EQ(oscsend(port, k.args), 0) << "oscsend " << k.args[0];
    // The recorder keeps earlier events, so after message n there must be exactly n, and the
    // newest is at the back.
    auto got = ev.wait(++n);
    ASSERT_EQ(got.size(), n) << k.args[0];
    EXPECT_EQ(got.back().name, "qz-osc");
    EXPECT_EQ(got.back().payload.dump(), k.payload);
  }
}

TEST_F(ControlServices, OscBundlesOversizeAndHostileAddresses) {
  namespace o = trelvix::testing::osc;
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(run("osc_start", {{"port", port}, {"lan", false}}));
  Peer client;
  Bytes huge = o::message("/qz/huge", "s", o::str(std::string(5000, 'a')));  // > 4096 bytes
  // An error in one element drops the whole bundle: /qz/ok is well formed, yet it is missing from
  // the expected list.
  Bytes bad = o::bundle({o::message("/qz/ok"), o::message("/qz/bad", "i")});  // second lacks its int
  // Bundles two levels deep are flattened, and their messages come out in the order they were
  // written.
  client.send(port, o::bundle({o::message("/qz/1", "i", o::be32(1)),
                               o::bundle({o::message("/qz/2"), o::bundle({o::message("/qz/3", "T")})}),
                               o::message("/qz/4", "F")}));
  client.send(port, huge);
  client.send(port, bad);
  // The quotes in this address must be escaped. Otherwise it would close its own string and add a
  // second "value" key to the payload.
  client.send(port, o::message(R"(/qz/x","value":99,"y":")", "f", o::f32(0.5f)));
  // The bytes FF and C3 are not valid UTF-8 here. Each becomes U+FFFD, written EF BF BD below,
  // while the bracket after them is kept.
  client.send(port, o::message("/qz/\xff\xc3(", "i", o::be32(2)));
  // Six are due: four from the nested bundle and one from each of the last two messages. The
  // oversized and broken packets are sent before those two, so an event from either would show up
  // in the list.
  auto got = ev.wait(6);
  std::vector<std::string> texts;
  for (auto& r : got) texts.push_back(r.payload.dump());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"addr":"/qz/1","value":1})",
                       R"({"addr":"/qz/2","value":null})",
                       R"({"addr":"/qz/3","value":1})",
                       R"({"addr":"/qz/4","value":0})",
                       R"({"addr":"/qz/x\",\"value\":99,\"y\":\"","value":0.5})",
                       "{\"addr\":\"/qz/\xEF\xBF\xBD\xEF\xBF\xBD(\",\"value\":2}",
                   }));
}

TEST_F(ControlServices, OscOnAPortInUse) {
  // Keeps its port bound for the whole test, so the start below must fail.
  Peer holder;
  // Taken before the attempt, so that a thread left by the failed start would raise the later
  // count.
  const std::size_t threads = thread_count();
  Outcome o = run("osc_start", {{"port", holder.port()}, {"lan", false}});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "Address already in use (os error 98)");
  EXPECT_EQ(thread_count(), threads);  // no receiver left running
  // A failed start leaves the slot usable, and stopping still succeeds.
  EXPECT_TRUE(run("osc_stop"));
}

TEST_F(ControlServices, LoopbackOnlyWhenNotOnTheNetwork) {
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(run("osc_start", {{"port", port}, {"lan", false}}));
  Peer client;
  namespace o = trelvix::testing::osc;
  // Goes out first, so if the receiver did hear it, it would be got[0] and fail the address check.
  client.send(port, o::message("/qz/other"), "127.0.0.2");  // another address: never arrives
  client.send(port, o::message("/qz/here"));
  auto got = ev.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload["addr"], "/qz/here");
  // With lan set the receiver listens on all IPv4 interfaces, otherwise on loopback alone.
  EXPECT_STREQ(receiver_address(true), "0.0.0.0");
  EXPECT_STREQ(receiver_address(false), "127.0.0.1");
}

TEST_F(ControlServices, PoisonedSlotsRejectAndKeepNoPort) {
  // Poisoned before the start, so the command fails on its slot although the port itself is free.
  poison(c->osc);
  const std::uint16_t port = free_udp_port();
  Outcome o = run("osc_start", {{"port", port}, {"lan", false}});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "poisoned lock: another task failed inside");
  EXPECT_NO_THROW(Peer{port});  // the port was not kept
  EXPECT_TRUE(run("osc_stop"));  // does nothing, answers null

  // The MIDI slot has a lock of its own, so it is poisoned separately.
  poison(c->midi);
  o = run("midi_start");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "poisoned lock: another task failed inside");
}

TEST_F(ControlServices, HundredStartStopCyclesLeaveNothingBehind) {
  const std::uint16_t port = free_udp_port();
  // One full cycle runs before the counts are taken, so that threads or files opened on first use
  // belong to the baseline.
  ASSERT_TRUE(run("osc_start", {{"port", port}, {"lan", false}}));
  ASSERT_TRUE(run("osc_stop"));
  namespace o = trelvix::testing::osc;
  Peer client;
  // The client already exists here, so its socket is part of the descriptor count.
  const std::size_t threads = thread_count(), fds = fd_count();
  std::size_t heard = 0;
  for (int i = 0; i < 100; ++i) {
    // Even rounds use OSC and odd ones Art-Net, which makes 50 cycles of each.
    if (i % 2 == 0) {
      ASSERT_TRUE(run("osc_start", {{"port", port}, {"lan", false}}));
      if (i % 10 == 0) {  // now and then, stop a receiver that is inside its receive wait
        client.send(port, o::message("/qz/cycle"));
        // Rounds 0, 10 and so on up to 90 send a message, so heard ends at 10. Waiting for the
        // event proves that the receiver was running before it is stopped.
        ASSERT_EQ(ev.wait(++heard).size(), heard);
      }
      ASSERT_TRUE(run("osc_stop"));
    } else {
      ASSERT_TRUE(run("artnet_start", {{"lan", false}}));
      ASSERT_TRUE(run("artnet_stop"));
    }
  }
  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(fd_count(), fds);
  // And the receivers still work afterwards.
  ASSERT_TRUE(run("osc_start", {{"port", port}, {"lan", false}}));
  client.send(port, o::message("/qz/alive"));
  EXPECT_EQ(ev.wait(heard + 1).size(), heard + 1);
}

TEST_F(ControlServices, AFloodWaitsBoundedAndWhatIsDroppedIsCounted) {
  namespace o = trelvix::testing::osc;
  // Pages that take nothing until the flood is over.
  std::mutex m;
  std::vector<std::pair<Json, Taken>> got;
  // Built by hand because run() passes a plain sink, and this test needs the paced one with its
  // Taken callbacks.
  Call start;
  start.name = "osc_start";
  const std::uint16_t port = free_udp_port();
  start.payload = Json{{"port", port}, {"lan", false}};
  // Keeps each callback without calling it, so the sender sees no event as taken. The lock is
  // needed because events arrive while the test thread uses got.
  start.emit_paced = [&](const std::string&, Json p, Taken t) {
    std::lock_guard l(m);
    got.emplace_back(std::move(p), std::move(t));
  };
  // The answer comes through a callback, so the future holds the test until the receiver has
  // started.
  std::promise<Outcome> started;
  ASSERT_TRUE(d.dispatch(std::move(start), [&](Outcome r) { started.set_value(std::move(r)); }));
  ASSERT_TRUE(started.get_future().get());
  Peer client;
  // Makes 20000 messages in all. A bundle takes at most 16 + 100 * 20 = 2016 bytes, well under the
  // 4096 limit, so none is refused for its size.
  constexpr int kBundles = 200, kEach = 100;
  for (int b = 0; b < kBundles; ++b) {
    std::vector<Bytes> msgs;
    for (int i = 0; i < kEach; ++i) msgs.push_back(o::message("/qz/" + std::to_string(b * kEach + i)));
    client.send(port, o::bundle(msgs));
    if (b % 20 == 19) std::this_thread::sleep_for(2ms);  // most of it, not all, past the socket's buffer
  }
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard l(m);
    // With no event taken, delivery stops exactly at the window and the rest has to wait or be
    // dropped.
    EXPECT_EQ(got.size(), Pump::kWindow);
  }
  // The pages catch up: what waited follows, and no more than the caps allow.
  std::size_t answered = 0;
  for (int round = 0; round < 1000; ++round) {
    // The callbacks are copied out under the lock but called after it is released. A call may
    // bring the next event at once, and the sink would then need the same mutex.
    std::vector<Taken> now;
    {
      std::lock_guard l(m);
      for (; answered < got.size(); ++answered) now.push_back(got[answered].second);
    }
    // A round that finds no new event ends the loop. The limit of 1000 rounds only stops the test
    // from running forever.
    if (now.empty()) break;
    for (auto& t : now) t();
  }
  std::lock_guard l(m);
  // At most one window was delivered during the flood and one full mailbox was waiting behind it.
  EXPECT_LE(got.size(), Pump::kWindow + Mailbox::kCap);
  // The count is read from the last payload. A payload without the key counts as 0, which fails
  // the next check.
  const auto dropped = got.back().first.value("dropped", std::uint64_t{0});
  EXPECT_GT(dropped, 0u);
  // Not an equality: datagrams lost at the socket's buffer never reach the mailbox and are not
  // counted.
  EXPECT_LE(dropped + got.size(), std::uint64_t{kBundles * kEach});
  // In arrival order, the newest kept.
  int last = -1;
  for (auto& [p, t] : got) {
    // Cuts off "/qz/", so "/qz/150" gives 150. The numbers follow the sending order and may have
    // gaps, but must keep rising.
    int n = std::stoi(p["addr"].get<std::string>().substr(4));
    EXPECT_GT(n, last);
    last = n;
  }
}

TEST_F(ControlServices, TwoThousandMessagesASecondArriveWhole) {
  namespace o = trelvix::testing::osc;
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(run("osc_start", {{"port", port}, {"lan", false}}));
  Peer client;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    // Each time is reckoned from t0, so a late wake-up does not push back the later sends, and the
    // 2000 messages stay spread over one second.
    std::this_thread::sleep_until(t0 + i * 500us);
    // The values climb from 0.01 to 1.00 and start again every 100 messages.
    client.send(port, o::message("/qz/fader", "f", o::f32(float((i % 100) + 1) / 100)));
  }
  auto all = ev.wait(2000, 3s);
  ASSERT_EQ(all.size(), 2000u);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_FALSE(all[i].payload.contains("dropped"));
    // Compares by position, so a lost or reordered message shows up as well as a wrong value.
    ASSERT_FLOAT_EQ(all[i].payload["value"].get<float>(), float((i % 100) + 1) / 100) << i;
  }
}
