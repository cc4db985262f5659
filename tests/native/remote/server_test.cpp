/*
 * Runs the remote-control server end to end: commands go through a real Dispatcher, and requests
 * go over loopback sockets to the port named in the start command's reply. The fixture owns the
 * clock, the probe count and the event list that its callbacks share with the server, so a test
 * can move lock-out time by hand and see what a request caused. A test usually starts the server,
 * sends requests through get, post_cmd or fetch, then checks the replies and the events. The
 * fixture's destructor stops the server while those shared members still exist.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "client.hpp"
#include "lib/tasks.hpp"
#include "lib/wallclock.hpp"
#include "remote/remote.hpp"

using namespace trelvix;
using namespace trelvix::wire;

namespace {

constexpr const char* kPin = "482913";

// A lock-out clock the test moves by hand.
struct FakeClock {
  // Held by shared pointer because clock() copies the pointer into its closure: the server reads
  // the same counter that advance() changes, and the closure never refers to this struct. It is
  // atomic so that the test thread can advance it while another thread reads it.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  remote::Clock clock() const {
    return [ms = ms] { return remote::Instant{} + std::chrono::milliseconds(ms->load()); };
  }
  void advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

// Member order matters: time and probes must exist before remote, whose initializer uses both.
struct RemoteServer : ::testing::Test {
  FakeClock time;
  std::shared_ptr<int> probes = std::make_shared<int>(0);
  // The second callback replaces the address lookup: it counts its calls and returns a fixed
  // address, so no test depends on the network of the machine it runs on.
  std::shared_ptr<remote::Remote> remote = std::make_shared<remote::Remote>(
      time.clock(), [p = probes] { ++*p; return std::string("192.0.2.7"); });
  TaskRuntime rt{1, 1};
  Dispatcher d{rt};
  std::mutex m;
  std::vector<std::pair<std::string, Json>> events;

  RemoteServer() { remote::add_commands(d, remote); }
  // Stops in the destructor body, before any member goes: the emit closures hold this fixture's
  // address, and m and events would be the first members destroyed.
  ~RemoteServer() override { call("remote_stop", Json::object()); }

  // Makes the asynchronous dispatch synchronous. The callback fills a promise and this frame waits
  // for it, which is why the callback may hold the promise by reference.
  Outcome call(const std::string& name, Json args) {
    Call c;
    c.name = name;
    c.payload = std::move(args);
    // The server emits through this closure after the command that brought it has returned, so the
    // list is guarded by the mutex.
    c.emit = [this](const std::string& n, Json p) {
      std::lock_guard lk(m);
      events.emplace_back(n, std::move(p));
    };
    std::promise<Outcome> p;
    EXPECT_TRUE(d.dispatch(std::move(c), [&p](Outcome o) { p.set_value(std::move(o)); }));
    return p.get_future().get();
  }

  // Starts on a free port for this computer only; the port.
  std::uint16_t start(const std::string& pin = kPin, std::uint16_t port = 0) {
    auto r = call("remote_start", {{"port", port}, {"pin", pin}, {"lan", false}});
    EXPECT_TRUE(r.ok()) << r.error();
    // EXPECT_TRUE records a failure but does not leave the function, so a failed outcome must be
    // caught here before it is dereferenced. Callers then see port 0.
    if (!r.ok()) return 0;
    std::string url = (*r)["url"];
    // With port 0 the system picks the port, so the real number can only be learned from the
    // returned address.
    auto bound = port_in(url, "127.0.0.1", "/");
    EXPECT_TRUE(bound) << url;
    return bound.value_or(0);
  }

  std::size_t event_count() {
    std::lock_guard lk(m);
    return events.size();
  }
};

// An empty pin sends no X-Pin header at all, which differs from sending a wrong one. The source is
// the local address the client connects from; the server tells hosts apart by it, so a second
// loopback address acts as a second device.
std::optional<Reply> get(std::uint16_t port, const std::string& target, std::optional<std::string> pin = kPin,
                         const char* source = "127.0.0.1") {
  std::vector<std::string> h;
  if (pin) h.push_back("X-Pin: " + *pin);
  return fetch(port, "GET", target, h, {}, source);
}

std::optional<Reply> post_cmd(std::uint16_t port, std::string_view body) {
  return fetch(port, "POST", "/cmd", {"X-Pin: " + std::string(kPin), "Content-Type: application/json"}, body);
}

// What the front-end folder holds now (the page is built in from it), or nothing.
std::string front_end_file(const char* name) {
  // Binary mode keeps the bytes as they are for an exact comparison with the served page. A file
  // that cannot be opened gives an empty string.
  std::ifstream in(std::string(TRELVIX_FRONT_END) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool listening(std::uint16_t port) { return Conn(port).connected(); }

}  // namespace

TEST_F(RemoteServer, StartServesThePageStateAndCommands) {
  ASSERT_TRUE(call("remote_publish", {{"show", R"({"layers":[{"clips":[{"id":"c1"}]}]})"},
                                      {"thumbs", {{"c1", "data:image/jpeg;base64,AA"}}}})
                  .ok());
  auto port = start();
  EXPECT_EQ(*probes, 0);  // only a local-network start asks for the address
  // The page itself is served without a PIN; the state below is asked for with one.
  auto page = get(port, "/", std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->header("cache-control"), "no-store");
  EXPECT_EQ(page->header("x-content-type-options"), "nosniff");
  EXPECT_EQ(page->body, front_end_file("remote.html"));
  // The query does not change which route answers.
  auto state = get(port, "/state?n=1");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->body, R"({"layers":[{"clips":[{"id":"c1"}]}]})");
  // Thumbnails published before the start are gone; the state is kept.
  EXPECT_EQ(get(port, "/thumb/c1")->status, 404);

  // Taken before the request, so the stamp must lie between this reading and the one made after
  // the reply.
  const double before = wall_ms();
  auto ok = post_cmd(port, R"({"id":"layer/1/clip/2","v":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "ok");
  ASSERT_EQ(event_count(), 1u);
  EXPECT_EQ(events[0].first, "qz-remote");
  // Stamped on arrival, for a tap timed by when it came rather than by the page's turn.
  const double at = events[0].second.value("t", 0.0);
  EXPECT_GE(at, before);
  EXPECT_LE(at, wall_ms());
  // The stamp differs on each run, so it is removed before the exact comparison. The order's 1
  // comes out as 1.0 because v is held as a floating-point number.
  events[0].second.erase("t");
  EXPECT_EQ(events[0].second.dump(), R"({"id":"layer/1/clip/2","v":1.0})");
  // A v of 1.5 and an id of layer-1 are each refused, and the event count stays at the one from
  // the valid order.
  for (auto bad : {R"({"id":"layer/1/clip/2","v":1.5})", R"({"id":"layer-1","v":1})"}) {
    auto r = post_cmd(port, bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "orden no válida");
  }
  EXPECT_EQ(event_count(), 1u);
}

TEST_F(RemoteServer, CommandBodiesOfFiveHundredTwelveBytesAreReadAndLongerOnesNot) {
  auto port = start();
  std::string cmd = R"({"id":"tap","v":1})";
  // The order is 18 bytes long, so 494 spaces make 512 and 495 make 513. Trailing spaces are valid
  // JSON, which leaves the length as the only difference between the two.
  auto at512 = post_cmd(port, cmd + std::string(512 - cmd.size(), ' '));
  auto at513 = post_cmd(port, cmd + std::string(513 - cmd.size(), ' '));
  ASSERT_TRUE(at512 && at513);
  EXPECT_EQ(at512->status, 200);
  EXPECT_EQ(at513->status, 400);
  EXPECT_EQ(at513->body, "orden no válida");
  EXPECT_EQ(event_count(), 1u);
}

TEST_F(RemoteServer, ALockedOutHostDoesNotLockOutTheOthers) {
  auto port = start();
  // Eight wrong PINs are each answered 401. The next request carries the right PIN and still gets
  // 429, so the lock is applied ahead of the PIN check.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(get(port, "/state", "000000")->status, 401);
  EXPECT_EQ(get(port, "/state")->status, 429);
  EXPECT_EQ(get(port, "/state")->body, "Demasiados intentos. Espera un minuto.");
  EXPECT_EQ(get(port, "/", std::nullopt)->status, 200);
  // Another host (the phone) keeps working throughout.
  auto phone = get(port, "/state", kPin, "127.0.0.2");
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->status, 200);
  // The clock has stood at 0 since the failures, so this puts it at exactly 60,000 ms, and the
  // lock has ended by then.
  time.advance(std::chrono::seconds(60));
  EXPECT_EQ(get(port, "/state")->status, 200);
}

TEST_F(RemoteServer, APinShorterThanSixBytesFailsAndLeavesNoServer) {
  auto port = start();
  ASSERT_TRUE(listening(port));
  auto r = call("remote_start", {{"port", port}, {"pin", "12345"}, {"lan", false}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "el PIN debe tener al menos 6 cifras");
  // The refused start has also ended the server that was running before it.
  EXPECT_FALSE(listening(port));
  // Any text of six bytes will do.
  EXPECT_TRUE(call("remote_start", {{"port", 0}, {"pin", "abc de"}, {"lan", false}}).ok());
}

TEST_F(RemoteServer, APortInUseFailsWithTheSystemTextAndHoldsNothing) {
  PortHolder held;
  auto r = call("remote_start", {{"port", held.port()}, {"pin", kPin}, {"lan", false}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Address already in use (os error 98)");
  // A later start on a free port works, so the failed one left nothing behind that blocks it.
  auto again = start();
  EXPECT_NE(again, 0);
}

TEST_F(RemoteServer, ALocalNetworkStartShowsTheProbedAddress) {
  auto r = call("remote_start", {{"port", 0}, {"pin", kPin}, {"lan", true}});
  ASSERT_TRUE(r.ok()) << r.error();
  std::string url = (*r)["url"];
  EXPECT_TRUE(port_in(url, "192.0.2.7", "/")) << url;
  // One start asks for the address exactly once.
  EXPECT_EQ(*probes, 1);
  EXPECT_EQ((*r).begin().key(), "url");
  call("remote_stop", Json::object());
}

TEST_F(RemoteServer, ThumbnailsOfEveryBankSurviveBankSwitches) {
  auto port = start();
  // Builds a state with one layer whose first clip slot is null, so empty slots are part of what
  // is published.
  auto view = [](int bank, const char* id) {
    return "{\"bank\":" + std::to_string(bank) + R"(,"layers":[{"clips":[null,{"id":")" + id + R"("}]}]})";
  };
  // Bank A, then B, then A again: the publisher sends each thumbnail once only.
  ASSERT_TRUE(call("remote_publish", {{"show", view(0, "a1")}, {"thumbs", {{"a1", "data:A"}}}}).ok());
  EXPECT_EQ(get(port, "/thumb/a1")->body, "data:A");
  ASSERT_TRUE(call("remote_publish", {{"show", view(1, "b2")}, {"thumbs", {{"b2", "data:B"}}}}).ok());
  EXPECT_EQ(get(port, "/thumb/b2")->body, "data:B");
  // No thumbnails are sent here and the state no longer names b2, yet both a1 and b2 must still be
  // served.
  ASSERT_TRUE(call("remote_publish", {{"show", view(0, "a1")}, {"thumbs", Json::object()}}).ok());
  EXPECT_EQ(get(port, "/thumb/a1")->body, "data:A");
  EXPECT_EQ(get(port, "/thumb/b2")->body, "data:B");
  // A changed thumbnail replaces the old one.
  ASSERT_TRUE(call("remote_publish", {{"show", view(0, "a1")}, {"thumbs", {{"a1", "data:A2"}}}}).ok());
  EXPECT_EQ(get(port, "/thumb/a1")->body, "data:A2");
  // A restart empties the thumbnails and keeps the state.
  port = start();
  EXPECT_EQ(get(port, "/thumb/b2")->status, 404);
  EXPECT_EQ(get(port, "/state")->body, view(0, "a1"));
}

TEST_F(RemoteServer, PublishWorksWhileStoppedAndRejectsBadArguments) {
  EXPECT_TRUE(call("remote_publish", {{"show", "{}"}, {"thumbs", Json::object()}}).ok());
  // A thumbnail must be text, so the number 1 is refused. rfind with position 0 compares only the
  // start of the message, leaving the detail after it free.
  auto r = call("remote_publish", {{"show", "{}"}, {"thumbs", {{"a", 1}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid args `thumbs` for command `remote_publish`", 0), 0u);
  // 70000 is above 65535, the highest port number.
  auto p = call("remote_start", {{"port", 70000}, {"pin", kPin}, {"lan", false}});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().rfind("invalid args `port` for command `remote_start`", 0), 0u);
  // Stopping with no server running succeeds and returns null.
  EXPECT_TRUE(call("remote_stop", Json::object())->is_null());
}

TEST_F(RemoteServer, APoisonedRecordFailsCommandsAndDropsRequests) {
  auto port = start();
  try {
    // The guard is destroyed while the exception unwinds, and that marks the record as poisoned
    // for later users.
    auto g = remote->shared->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = get(port, "/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  auto p = call("remote_publish", {{"show", "{}"}, {"thumbs", Json::object()}});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "poisoned lock: another task failed inside");
  auto s = call("remote_start", {{"port", port}, {"pin", kPin}, {"lan", false}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "poisoned lock: another task failed inside");
  // The start reports the poisoned lock, but the old server has been stopped all the same.
  EXPECT_FALSE(listening(port));
}

TEST_F(RemoteServer, AHundredStartsAndStops) {
  auto port = start();
  for (int i = 0; i < 100; ++i) {
    // The same port is bound again each round, so a stop must release it at once, even after the
    // requests of every tenth round. The first round also replaces a server that is still running.
    ASSERT_EQ(start(kPin, port), port) << i;
    if (i % 10 == 0) {
      EXPECT_EQ(get(port, "/state")->status, 200);
    }
    ASSERT_TRUE(call("remote_stop", Json::object()).ok());
    ASSERT_FALSE(listening(port));
  }
}

TEST_F(RemoteServer, SlowAndOversizedClientsDoNotDelayThePhone) {
  auto port = start();
  EXPECT_LT(slowest_beside_bad_clients(port, "/state", {"X-Pin: " + std::string(kPin)}), 1000ms);
}

TEST_F(RemoteServer, AForeignHostIsTurnedAwayBeforeThePin) {
  auto port = start();
  ASSERT_TRUE(call("remote_publish", {{"show", R"({"bank":0})"}, {"thumbs", Json::object()}}).ok());
  const std::string foreign = "Host: evil.test:" + std::to_string(port);
  // Wrong PINs under a foreign name are not counted: no lock-out follows.
  for (int i = 0; i < 10; ++i) {
    auto r = fetch(port, "GET", "/state", {foreign, "X-Pin: 000000"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 421);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->header("cache-control"), "no-store");
  }
  EXPECT_EQ(fetch(port, "GET", "/", {foreign})->status, 421);
  // Even the right PIN does not help under a foreign name, and the order posted next raises no
  // event.
  EXPECT_EQ(fetch(port, "GET", "/state", {foreign, "X-Pin: " + std::string(kPin)})->status, 421);
  EXPECT_EQ(fetch(port, "POST", "/cmd", {foreign, "X-Pin: " + std::string(kPin)}, R"({"id":"master","v":1})")->status,
            421);
  EXPECT_EQ(event_count(), 0u);
  for (const std::string& host : {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)}) {
    auto r = fetch(port, "GET", "/state", {"Host: " + host, "X-Pin: " + std::string(kPin)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << host;
    EXPECT_EQ(r->body, R"({"bank":0})");
  }
}
