/*
 * Runs the HTTP server inside the test process and judges it from outside, over loopback
 * connections. Most server tests start a Running, whose handler echoes client address, path and
 * body, then compare the replies or watch when connections close. The first few tests need no
 * server and check only the message helpers. Several outcomes depend on the order in which the
 * server sees its clients, so the sleeps are part of the set-up, and time limits on the answers
 * show whether one client holds up another.
 */
#include "httpd/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <ctime>
#include <thread>

#include "client.hpp"

using namespace trelvix;
using namespace trelvix::wire;
namespace http = httpd::http;

namespace {

// Uses insert, not set, so repeated names stay side by side in the given order, as the
// first_header test needs.
httpd::Request request(http::verb v, std::string target, std::vector<std::pair<std::string, std::string>> fields = {}) {
  httpd::Request r{v, target, 11};
  for (auto& [k, val] : fields) r.insert(k, val);
  return r;
}

// Answers with what it saw, so tests can tell what reached the handler.
httpd::Reply echo(httpd::Request& req, const std::string& client) {
  std::string path(httpd::path_of(req));
  if (path == "/throw") throw std::runtime_error("handler failed");
  if (path == "/raw")
    return httpd::TakeOver{[](httpd::Connection c) {
      // The write finishes after this function has returned. The completion handler holds a share
      // of the connection and keeps its stream alive until then; the bytes are a literal and need
      // no owner.
      auto s = std::make_shared<httpd::Connection>(std::move(c));
      boost::asio::async_write(s->stream, boost::asio::buffer("raw bytes", 9), [s](auto, auto) {});
    }};
  return httpd::text(http::status::ok, client + " " + path + " [" + req.body() + "]");
}

struct Running {
  // Port 0 gives each server a free port of its own, so tests read it from port() and do not
  // collide.
  explicit Running(httpd::Limits l = {}) {
    auto s = httpd::Server::listen(false, 0, l, echo);
    EXPECT_TRUE(s.ok());
    server = std::move(*s);
    EXPECT_TRUE(server->start().ok());
  }
  std::uint16_t port() const { return server->port(); }
  std::unique_ptr<httpd::Server> server;
};

// Time until a fresh client gets its answer.
Ms answer_time(std::uint16_t port, const char* source = "127.0.0.1") {
  auto t0 = std::chrono::steady_clock::now();
  auto r = fetch(port, "GET", "/ping", {}, {}, source);
  EXPECT_TRUE(r && r->status == 200);
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

}  // namespace

TEST(HttpAnswer, CarriesTypeAndTheTwoHeaders) {
  auto a = httpd::answer(http::status::ok, "application/json", "{}");
  EXPECT_EQ(a.result_int(), 200u);
  EXPECT_EQ(a[http::field::content_type], "application/json");
  EXPECT_EQ(a[http::field::cache_control], "no-store");
  EXPECT_EQ(a["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(a.body(), "{}");
  EXPECT_EQ(httpd::text(http::status::not_found)[http::field::content_type], "text/plain");
}

TEST(HttpAnswer, PathStopsAtTheFirstQuestionMark) {
  // Escapes pass through undecoded, and a target that starts with the question mark leaves an
  // empty path.
  struct Row { const char* target; const char* path; } rows[] = {
      {"/state", "/state"}, {"/state?x=1", "/state"}, {"/a?b?c", "/a"}, {"/?", "/"}, {"?", ""}, {"/thumb/a%20b", "/thumb/a%20b"}};
  for (const auto& row : rows) EXPECT_EQ(httpd::path_of(request(http::verb::get, row.target)), row.path) << row.target;
}

TEST(HttpAnswer, FirstHeaderIsTheFirstOfThatNameInAnyCase) {
  auto r = request(http::verb::get, "/", {{"Accept", "x"}, {"x-PIN", "1 a"}, {"X-Pin", "2"}});
  EXPECT_EQ(httpd::first_header(r, "X-Pin"), std::optional<std::string_view>("1 a"));
  EXPECT_FALSE(httpd::first_header(request(http::verb::get, "/"), "X-Pin"));
}

// read_reply takes exactly the announced length, so each round starts at the head of the next
// reply.
TEST(HttpServer, AnswersSeveralRequestsOnOneConnection) {
  Running s;
  Conn c(s.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send("GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = read_reply(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "127.0.0.1 /n" + std::to_string(i) + " []");
  }
}

TEST(HttpServer, ReadsOnlyBodiesWithinTheLimitAndStillDeliversTheAnswer) {
  httpd::Limits l;
  // The limit is inclusive: the eight bytes of the first request still reach the handler.
  l.body_bytes = 8;
  Running s(l);
  auto small = fetch(s.port(), "POST", "/b", {}, "12345678");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "127.0.0.1 /b [12345678]");
  // A body past the limit is never read; the answer still arrives whole
  // although a megabyte is still on its way.
  std::string big(1 << 20, 'x');
  auto r = fetch(s.port(), "POST", "/b", {}, big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "127.0.0.1 /b []");
  // The unread rest of the body would look like the next request on this connection, so the server
  // has to give it up after answering.
  EXPECT_EQ(r->header("connection"), "close");
  Conn chunked(s.port());
  // Only three bytes, well within the limit, but sent without a length in advance: the handler is
  // called with an empty body here as well.
  chunked.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto rc = read_reply(chunked);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->body, "127.0.0.1 /c []");
}

TEST(HttpServer, SlowAndOversizedClientsDoNotHoldUpOthers) {
  Running s;
  // A failed answer comes back as an hour, so this one bound checks success as well as speed.
  EXPECT_LT(slowest_beside_bad_clients(s.port(), "/ping"), 1000ms);
}

TEST(HttpServer, HeadersOverTheCapEndTheConnection) {
  Running s;
  Conn c(s.port());
  // The result of send is ignored, since the server may close before it has taken the whole
  // megabyte.
  c.send("GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n");
  EXPECT_TRUE(c.closed_within(2000ms));
}

TEST(HttpServer, ClientsThatNeverFinishARequestAreCutOff) {
  httpd::Limits l;
  l.read_timeout = 300ms;
  Running s(l);
  Conn silent(s.port());
  Conn trickle(s.port());
  trickle.send("GET / HTTP/1.1\r\n");
  std::thread keep([&] {
    // The lines go on for about 750 ms, well past the 300 ms limit. Were each to restart it, the
    // last one at about 700 ms would move the close to about 1000 ms, which the bound below
    // refuses.
    for (int i = 0; i < 15; ++i) {
      trickle.send("X: y\r\n");
      std::this_thread::sleep_for(50ms);
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed_within(1500ms));
  EXPECT_TRUE(trickle.closed_within(1500ms));  // trickling bytes does not extend the deadline
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  // A thread still joinable when destroyed would end the process, so nothing above may return
  // early.
  keep.join();
}

TEST(HttpServer, AtTheCapsTheLongestWaitingConnectionMakesRoom) {
  httpd::Limits l;
  l.max_per_client = 3;
  l.max_connections = 5;
  Running s(l);
  std::vector<Conn> mine;
  for (int i = 0; i < 3; ++i) {
    mine.emplace_back(s.port(), "127.0.0.1");
    std::this_thread::sleep_for(20ms);  // so the server sees them in this order
  }
  // The host's fourth connection closes its own longest-waiting one.
  mine.emplace_back(s.port(), "127.0.0.1");
  // The per-client cap is 3, so the fourth connection costs the first. The remaining three must
  // stay open.
  EXPECT_TRUE(mine[0].closed_within(500ms));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(mine[i].closed_within(50ms)) << i;
  // The whole cap reached: another host still gets in, at the cost of the
  // connection that has waited longest, whoever holds it.
  std::vector<Conn> other;
  // Three connections from the first host and two from this one fill the total cap of 5 exactly,
  // so nobody has to leave yet.
  for (int i = 0; i < 2; ++i) other.emplace_back(s.port(), "127.0.0.2");
  EXPECT_FALSE(other[1].closed_within(100ms));
  // The sixth connection comes from a host that holds none. The oldest survivor, mine[1], makes
  // room for it, and mine[2] shows that only as many are closed as needed.
  EXPECT_LT(answer_time(s.port(), "127.0.0.3"), 1000ms);
  EXPECT_TRUE(mine[1].closed_within(500ms));
  EXPECT_FALSE(mine[2].closed_within(50ms));
}

TEST(HttpServer, IdleConnectionsFromAFewHostsBlockNoRealRequest) {
  Running s;  // the default caps
  // Keeps all 4 × 32 = 128 connections open to the end of the test, so each of the 15 requests
  // from a fifth host meets the crowd.
  std::vector<Conn> idle;
  const char* hosts[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
  for (const char* h : hosts)
    for (int i = 0; i < 32; ++i) idle.emplace_back(s.port(), h);
  std::this_thread::sleep_for(100ms);
  int answered = 0;
  for (int i = 0; i < 15; ++i) {
    auto r = fetch(s.port(), "GET", "/ping", {}, {}, "127.0.0.20");
    answered += r && r->status == 200;
  }
  EXPECT_EQ(answered, 15);
}

TEST(HttpServer, HeadSendsTheHeadAloneAndTheConnectionStaysInStep) {
  Running s;
  Conn c(s.port());
  // Both requests go out in one write, so the second may already be waiting when the first is
  // answered.
  ASSERT_TRUE(c.send("HEAD /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n"));
  // read_reply would wait for the announced 19 bytes, which a HEAD answer never sends. Stopping at
  // the blank line also leaves the socket at the next reply; stray body bytes would spoil the
  // parse of /second.
  std::string head = c.read_until("\r\n\r\n", 2000ms);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  // The length is the one a GET would get; no body follows.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(std::string("127.0.0.1 /first []").size()) + "\r\n"),
            std::string::npos)
      << head;
  auto next = read_reply(c);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "127.0.0.1 /second []");
}

TEST(HttpServer, AnswersCarryTheDate) {
  EXPECT_EQ(httpd::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpd::http_date(1'700'000'000), "Tue, 14 Nov 2023 22:13:20 GMT");
  Running s;
  auto r = fetch(s.port(), "GET", "/x");
  ASSERT_TRUE(r);
  auto date = r->header("date");
  ASSERT_TRUE(date);
  auto now = std::time(nullptr);
  // The clock is read after the answer came, and a second may have turned since the server wrote
  // the date.
  EXPECT_TRUE(*date == httpd::http_date(now) || *date == httpd::http_date(now - 1)) << *date;
}

TEST(HttpServer, OutOfDescriptorsGivesTheSystemText) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers probe memory through a pipe of their own: with no descriptor
  // left they report every checked call as invalid.
  GTEST_SKIP() << "needs spare descriptors under the sanitizers";
#endif
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Lowers only the soft limit, which can be raised again without privileges.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // Takes descriptors until open fails, so that the socket in listen finds none left.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  auto r = httpd::Server::listen(false, 0, {}, echo);
  // Gives everything back before the first check on the result: a failed ASSERT leaves the test at
  // once and would starve the ones after it.
  for (int fd : taken) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Too many open files (os error 24)");
}

TEST(HttpServer, AFailingHandlerCostsOnlyItsAnswer) {
  Running s;
  auto r = fetch(s.port(), "GET", "/throw");
  ASSERT_TRUE(r);
  // The client gets a bare 500; the exception's text is not passed on. The request after it shows
  // that the server has survived.
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  EXPECT_LT(answer_time(s.port()), 1000ms);
}

TEST(HttpServer, AHandlerCanTakeTheConnectionOver) {
  Running s;
  Conn c(s.port());
  c.send("GET /raw HTTP/1.1\r\n\r\n");
  // The first nine bytes on the wire are the handler's own, so the server has put no response head
  // before them.
  EXPECT_EQ(c.read(9, 2000ms), "raw bytes");
}

TEST(HttpServer, StopEndsEveryConnectionAtOnceAndFreesThePort) {
  auto s = std::make_unique<Running>();
  auto port = s->port();
  Conn idle(port);
  Conn half(port);
  half.send("GET / HTTP/1.1\r\n");
  // Lets the server take both connections, one silent and one in mid-request, so that stop has
  // something to end.
  std::this_thread::sleep_for(100ms);
  auto t0 = std::chrono::steady_clock::now();
  s->server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_TRUE(idle.closed_within(500ms));
  EXPECT_TRUE(half.closed_within(500ms));
  // The old Running still exists here, so it is stop itself, not destruction, that must have freed
  // the port.
  auto again = httpd::Server::listen(false, port, {}, echo);
  EXPECT_TRUE(again.ok()) << again.error();
}

TEST(HttpServer, APortInUseGivesTheSystemText) {
  // Listens on the port for the whole test, so the server's own attempt must fail with the Linux
  // error text.
  PortHolder held;
  auto s = httpd::Server::listen(false, held.port(), {}, echo);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Address already in use (os error 98)");
}
