/*
 * Drives the remote control's request handling without sockets or waiting: decide() gets a
 * request, a client name, the shared record, an instant and the page, and returns the answer plus
 * a command if one was accepted. The record carries the PIN, state, thumbnails and failure counts
 * from call to call, so the lock-out tests depend on the order of their requests. Time is an
 * argument, and minutes pass by adding to t0. The command parser, the PIN guard and the thumbnail
 * store are also tested directly.
 */
#include "remote/routes.hpp"

#include <gtest/gtest.h>

using namespace trelvix;
using namespace trelvix::remote;
namespace http = httpd::http;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPin = "482913";
constexpr std::string_view kPage = "<!doctype html><title>page</title>";

// Without a pin the X-Pin header is left out altogether, which is a different case from sending it
// empty. The 11 is HTTP version 1.1.
httpd::Request request(http::verb v, std::string target, std::optional<std::string> pin = kPin, std::string body = {}) {
  httpd::Request r{v, target, 11};
  if (pin) r.set("X-Pin", *pin);
  r.body() = std::move(body);
  return r;
}

RemoteShared record() {
  RemoteShared rec;
  rec.pin = kPin;
  rec.state = R"({"bank":0,"layers":[]})";
  rec.thumbs.put("abc12345", "data:image/jpeg;base64,AAAA");
  return rec;
}

// The fixed start of time for these tests; later moments are written as offsets from it.
const Instant t0{};

}  // namespace

// The rows also pin down the order of checks. The page needs no PIN, but only for GET; elsewhere
// the PIN comes before the route, so /other gives 401 without it and 404 with it, and an unknown
// path tells a stranger nothing. Queries are ignored when a route is matched.
TEST(RemoteRoutes, Table) {
  struct Row {
    http::verb method;
    const char* target;
    std::optional<std::string> pin;
    std::string body;
    unsigned status;
    const char* type;
    std::string answer;
  };
  const std::string valid = R"({"id":"layer/1/clip/2","v":1})";
  const Row rows[] = {
      {http::verb::get, "/", std::nullopt, "", 200, "text/html; charset=utf-8", std::string(kPage)},
      {http::verb::get, "/?from=qr", "wrong", "", 200, "text/html; charset=utf-8", std::string(kPage)},
      {http::verb::get, "/state", kPin, "", 200, "application/json", R"({"bank":0,"layers":[]})"},
      {http::verb::get, "/state?t=123", kPin, "", 200, "application/json", R"({"bank":0,"layers":[]})"},
      {http::verb::get, "/thumb/abc12345", kPin, "", 200, "text/plain", "data:image/jpeg;base64,AAAA"},
      {http::verb::get, "/thumb/abc12345?x", kPin, "", 200, "text/plain", "data:image/jpeg;base64,AAAA"},
      {http::verb::get, "/thumb/never", kPin, "", 404, "text/plain", ""},
      {http::verb::get, "/thumb/", kPin, "", 404, "text/plain", ""},
      {http::verb::get, "/thumb/abc%3112345", kPin, "", 404, "text/plain", ""},  // not decoded
      {http::verb::post, "/cmd", kPin, valid, 200, "text/plain", "ok"},
      {http::verb::put, "/cmd?x=1", kPin, valid, 200, "text/plain", "ok"},
      {http::verb::post, "/cmd", kPin, R"({"id":"layer/1/clip/2","v":1.5})", 400, "text/plain", "orden no válida"},
      {http::verb::post, "/cmd", kPin, "", 400, "text/plain", "orden no válida"},
      {http::verb::get, "/cmd", kPin, "", 404, "text/plain", ""},
      {http::verb::post, "/state", kPin, "", 404, "text/plain", ""},
      {http::verb::get, "/other", kPin, "", 404, "text/plain", ""},
      {http::verb::head, "/", kPin, "", 404, "text/plain", ""},
      {http::verb::get, "/state", std::nullopt, "", 401, "text/plain", "PIN incorrecto"},
      {http::verb::get, "/state", "482914", "", 401, "text/plain", "PIN incorrecto"},
      {http::verb::get, "/state", "4829130", "", 401, "text/plain", "PIN incorrecto"},
      {http::verb::get, "/state", "", "", 401, "text/plain", "PIN incorrecto"},
      {http::verb::get, "/other", std::nullopt, "", 401, "text/plain", "PIN incorrecto"},
      {http::verb::head, "/", std::nullopt, "", 401, "text/plain", "PIN incorrecto"},
  };
  for (const auto& row : rows) {
    // A new record for each row keeps the wrong PINs of earlier rows from adding up to a lock-out.
    auto rec = record();
    auto d = decide(request(row.method, row.target, row.pin, row.body), "127.0.0.1", rec, t0, kPage);
    SCOPED_TRACE(std::string(http::to_string(row.method)) + " " + row.target);
    EXPECT_EQ(d.answer.result_int(), row.status);
    EXPECT_EQ(d.answer[http::field::content_type], row.type);
    EXPECT_EQ(d.answer[http::field::cache_control], "no-store");
    EXPECT_EQ(d.answer["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(d.answer.body(), row.answer);
    // Only the accepted orders answer "ok", so that text marks the rows that must hand a command
    // on.
    EXPECT_EQ(d.command.has_value(), row.answer == "ok");
  }
}

TEST(RemoteRoutes, OnlyTheFirstPinHeaderCounts) {
  auto rec = record();
  auto first_right = request(http::verb::get, "/state");
  // insert adds a second field where set would replace the first, and field names match in any
  // case, so the request now carries the right PIN followed by a wrong one.
  first_right.insert("x-pin", "000000");
  EXPECT_EQ(decide(first_right, "c", rec, t0, kPage).answer.result_int(), 200u);
  auto first_wrong = request(http::verb::get, "/state", "000000");
  first_wrong.insert("X-PIN", kPin);
  EXPECT_EQ(decide(first_wrong, "c", rec, t0, kPage).answer.result_int(), 401u);
}

// With no PIN set, an empty header would equal an empty stored PIN; that match must not let anyone
// in.
TEST(RemoteRoutes, NoStoredPinRefusesEveryone) {
  RemoteShared rec;
  EXPECT_EQ(decide(request(http::verb::get, "/state", ""), "c", rec, t0, kPage).answer.result_int(), 401u);
}

TEST(RemoteRoutes, StateBeforeAnyPublishIsEmpty) {
  RemoteShared rec;
  rec.pin = kPin;
  auto d = decide(request(http::verb::get, "/state"), "c", rec, t0, kPage);
  EXPECT_EQ(d.answer.result_int(), 200u);
  EXPECT_EQ(d.answer.body(), "");
}

// An order is an object with one id and one v, or an array of exactly those two in that order. The
// rows walk the edges: an id of 40 characters passes and 41 fails, v must be a number from 0 to 1,
// repeated keys are refused while unknown ones are ignored, and nothing but white space may
// surround the JSON.
TEST(RemoteCommandBody, Table) {
  const std::string id40(40, 'a');
  // Trailing spaces leave the JSON valid, so only the length decides: 512 bytes pass, 513 do not.
  // The size must not be below the text's own length, or the unsigned subtraction wraps.
  auto padded = [](std::string json, std::size_t size) { return json + std::string(size - json.size(), ' '); };
  struct Row {
    std::string body;
    bool valid;
    const char* id;
    double v;
  };
  // Refused rows leave out id and v, which makes id a null pointer; the loop compares them only
  // for accepted rows.
  const Row rows[] = {
      {R"({"id":"layer/1/clip/2","v":1})", true, "layer/1/clip/2", 1},
      {R"({"v":0,"id":"master"})", true, "master", 0},
      {R"({"id":"knob/3","v":0.25,"other":{"id":"x","v":9},"list":[1,2]})", true, "knob/3", 0.25},
      {R"(["crossfader",0.5])", true, "crossfader", 0.5},
      {" \n\t{\"id\":\"tap\",\"v\":1.0}\r\n ", true, "tap", 1},
      {R"({"id":")" + id40 + R"(","v":1})", true, id40.c_str(), 1},
      {padded(R"({"id":"tap","v":1})", 512), true, "tap", 1},
      {R"({"id":"layer/1/clip/2","v":1.5})", false},
      {R"({"id":"layer/1/clip/2","v":-0.1})", false},
      {R"({"id":"x","v":1e999})", false},
      {R"({"id":"","v":1})", false},
      {R"({"id":")" + id40 + R"(a","v":1})", false},
      {R"({"id":"layer-1","v":1})", false},
      {R"({"id":"Layer/1","v":1})", false},
      {R"({"id":"tap ","v":1})", false},
      {R"({"id":"tap","id":"tap","v":1})", false},
      {R"({"id":"tap","v":1,"v":0})", false},
      {R"({"id":"tap"})", false},
      {R"({"v":1})", false},
      {R"({"id":"tap","v":"1"})", false},
      {R"({"id":"tap","v":true})", false},
      {R"({"id":"tap","v":null})", false},
      {R"({"id":5,"v":1})", false},
      {R"({"id":"tap","v":1}x)", false},
      {R"({"id":"tap","v":1}{})", false},
      {R"({"id":"tap","v":1})" "\xff", false},
      {"{\"id\":\"ta\xc3\x28\",\"v\":1}", false},
      {R"(["tap",1,2])", false},
      {R"([1,"tap"])", false},
      {R"(["tap"])", false},
      {"null", false},
      {"", false},
      {"{\"id\":\"tap\",\"v\":1} // note", false},
      {padded(R"({"id":"tap","v":1})", 513), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body.substr(0, 80));
    auto c = parse_command(row.body);
    // Stops the test on a mismatch, because the lines below read through c and need it to hold a
    // command.
    ASSERT_EQ(c.has_value(), row.valid);
    if (row.valid) {
      EXPECT_EQ(c->id, row.id);
      EXPECT_EQ(c->v, row.v);
    }
    // The same through the route, which never sees bodies past 512 bytes either.
    auto rec = record();
    auto d = decide(request(http::verb::post, "/cmd", kPin, row.body), "c", rec, t0, kPage);
    EXPECT_EQ(d.answer.result_int(), row.valid ? 200u : 400u);
    EXPECT_EQ(d.command.has_value(), row.valid);
  }
}

namespace {

// Sends one GET with a PIN and gives the status. Each call also changes rec, so some tests call it
// only to add failures and drop the result.
unsigned status(RemoteShared& rec, const char* client, const char* pin, Instant at, const char* path = "/state") {
  return decide(request(http::verb::get, path, std::string(pin)), client, rec, at, kPage).answer.result_int();
}

}  // namespace

// A right PIN one try before the limit clears the count. Without that, the first wrong PIN of the
// second round would be the eighth and lock the client.
TEST(RemoteLockOut, SevenWrongThenRightStartsCountingAfresh) {
  auto rec = record();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(status(rec, "a", "000000", t0), 401u);
    EXPECT_EQ(rec.guard.failures("a"), 7u);
    EXPECT_EQ(status(rec, "a", kPin, t0), 200u);
    EXPECT_EQ(rec.guard.failures("a"), 0u);
  }
}

TEST(RemoteLockOut, TheEighthLocksForAMinute) {
  auto rec = record();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(status(rec, "a", "000000", t0), 401u) << i;  // the eighth too
  EXPECT_EQ(status(rec, "a", kPin, t0), 429u);
  auto locked = decide(request(http::verb::get, "/state"), "a", rec, t0, kPage).answer;
  EXPECT_EQ(locked.body(), "Demasiados intentos. Espera un minuto.");
  EXPECT_EQ(locked[http::field::content_type], "text/plain");
  EXPECT_EQ(status(rec, "a", "000000", t0 + 30s), 429u);  // not counted
  // The lock is checked before the route: an unknown path gives 429 here, not 404.
  EXPECT_EQ(status(rec, "a", kPin, t0 + 30s, "/other"), 429u);
  EXPECT_EQ(decide(request(http::verb::get, "/", std::nullopt), "a", rec, t0 + 1s, kPage).answer.result_int(), 200u);
  EXPECT_EQ(status(rec, "a", kPin, t0 + 59999ms), 429u);
  // The tries made at 30 s did not extend the lock. Had they restarted the minute, it would last
  // until 90 s and this right PIN would be refused.
  EXPECT_EQ(status(rec, "a", kPin, t0 + 60s), 200u);
}

TEST(RemoteLockOut, AfterALockOutTheCountStartsAtZero) {
  auto rec = record();
  for (int i = 0; i < 8; ++i) status(rec, "a", "000000", t0);
  // Seven is the most that fits below the limit. A single failure left over from before the lock
  // would make the last of these the eighth, and the right PIN after them would get 429.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(status(rec, "a", "000000", t0 + 61s), 401u);
  EXPECT_EQ(status(rec, "a", kPin, t0 + 61s), 200u);
}

TEST(RemoteLockOut, CountedPerClient) {
  auto rec = record();
  // The phone's right PIN does not reset another host's count...
  for (int i = 0; i < 7; ++i) status(rec, "10.0.0.66", "000000", t0);
  EXPECT_EQ(status(rec, "10.0.0.20", kPin, t0), 200u);
  // The eighth failure of this address, after the seven above; it still answers 401 and the lock
  // shows from the next request on.
  EXPECT_EQ(status(rec, "10.0.0.66", "000000", t0), 401u);
  EXPECT_EQ(status(rec, "10.0.0.66", kPin, t0), 429u);
  // ...and that host's lock-out does not reach the phone.
  EXPECT_EQ(status(rec, "10.0.0.20", kPin, t0 + 1s), 200u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(status(rec, "10.0.0.20", "111111", t0 + 2s), 401u);
  EXPECT_EQ(status(rec, "10.0.0.20", kPin, t0 + 2s), 200u);
}

// The locked address goes in first and is then followed by 100 more addresses than kMaxClients.
// Making room for them must not drop its entry, since forgetting it would end the lock early.
TEST(RemoteLockOut, AFloodOfAddressesNeitherGrowsWithoutBoundNorFreesLockedOnes) {
  PinGuard g;
  for (int i = 0; i < 8; ++i) g.failed("locked", t0);
  for (std::size_t i = 0; i < PinGuard::kMaxClients + 100; ++i) g.failed("host" + std::to_string(i), t0);
  EXPECT_TRUE(g.locked("locked", t0 + 1s));
}

TEST(RemoteLockOut, ChangingAddressDoesNotMultiplyTheGuesses) {
  auto rec = record();
  EXPECT_EQ(status(rec, "phone", kPin, t0), 200u);  // the operator's phone, logged in before
  // One wrong PIN from each of many addresses: the server's budget runs out
  // though no address comes near its own lock-out.
  unsigned refused = 0, tried = 0;
  // The 200 tries span 199 ms, too short for the budget to regain even one guess at one per two
  // seconds, so exactly kBudget of them are answered 401.
  for (int i = 0; i < 200; ++i) {
    unsigned s = status(rec, ("10.1." + std::to_string(i)).c_str(), "000000", t0 + i * 1ms);
    (s == 401 ? tried : refused) += 1;
    EXPECT_TRUE(s == 401 || s == 429) << s;
  }
  EXPECT_EQ(tried, PinGuard::kBudget);
  EXPECT_EQ(refused, 200 - PinGuard::kBudget);
  // Beyond the budget even the right PIN from a new address is refused, uncounted...
  EXPECT_EQ(status(rec, "10.2.0.1", kPin, t0 + 2s), 429u);
  // ...while the phone that gave it before keeps working.
  EXPECT_EQ(status(rec, "phone", kPin, t0 + 2s), 200u);
  // The budget comes back evenly: one wrong PIN every two seconds.
  EXPECT_EQ(status(rec, "10.3.0.1", "000000", t0 + 5s), 401u);
  // Five seconds give back 2.5 guesses at that rate: this second one still fits and the third does
  // not.
  EXPECT_EQ(status(rec, "10.3.0.2", "000000", t0 + 5s), 401u);
  EXPECT_EQ(status(rec, "10.3.0.3", "000000", t0 + 5s), 429u);
  EXPECT_EQ(status(rec, "10.2.0.1", kPin, t0 + 2min), 200u);
  // A right PIN from a new address after the refill is remembered like the phone's.
  for (int i = 0; i < 40; ++i) status(rec, ("10.4." + std::to_string(i)).c_str(), "000000", t0 + 2min + 1s);
  EXPECT_EQ(status(rec, "10.5.0.1", kPin, t0 + 2min + 1s), 429u);
  EXPECT_EQ(status(rec, "10.2.0.1", kPin, t0 + 2min + 1s), 200u);
}

TEST(RemoteLockOut, AGuesserFromManyAddressesNeedsWeeks) {
  // Expected guesses for a random six-digit PIN: half the space, at the
  // budget's rate.
  const double per_second = double(PinGuard::kBudget) / PinGuard::kBudgetSpan.count();
  // At one guess every two seconds, 500,000 guesses take 1,000,000 seconds, about 11.6 days. The
  // division gives days only while kBudgetSpan counts seconds.
  const double days = 500'000 / per_second / 86'400;
  EXPECT_GT(days, 7.0) << days;
  // And the rate is what the guard lets through: a minute of guesses from
  // fresh addresses every 100 ms.
  auto rec = record();
  unsigned through = 0;
  for (int i = 0; i < 6000; ++i)
    through += status(rec, ("h" + std::to_string(i)).c_str(), "000000", t0 + 10min + i * 10ms) == 401;
  // The bound leaves room for a full budget at the start, another regained during the minute of
  // tries, and one more at the edge.
  EXPECT_LE(through, PinGuard::kBudget * 2 + 1);
}

TEST(RemoteThumbs, KeptUpToTheCapLeastRecentlyUsedFirst) {
  Thumbs t(100);
  t.put("a", std::string(30, 'a'));  // 31 bytes with its id
  t.put("b", std::string(30, 'b'));
  t.put("c", std::string(30, 'c'));
  ASSERT_TRUE(t.find("a"));  // a is now used more recently than b
  // Four entries of 31 bytes make 124, over the cap of 100. Dropping b, the one unused for
  // longest, brings the total to 93.
  t.put("d", std::string(30, 'd'));
  EXPECT_FALSE(t.find("b"));
  EXPECT_TRUE(t.find("a") && t.find("c") && t.find("d"));
  EXPECT_LE(t.bytes(), 100u);
  t.put("a", "x");  // replacing counts the new size
  EXPECT_EQ(t.bytes(), 2u + 31 + 31);
  // The new entry pushes out all the others but is not dropped itself, so the store can exceed its
  // cap when it holds a single item.
  t.put("big", std::string(500, 'z'));  // alone over the cap, still kept
  EXPECT_EQ(t.size(), 1u);
  EXPECT_TRUE(t.find("big"));
  t.clear();
  EXPECT_EQ(t.bytes(), 0u);
  EXPECT_FALSE(t.find("big"));
}
