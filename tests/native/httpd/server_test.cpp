#include "httpd/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <thread>

#include "client.hpp"

using namespace trelvix;
using namespace trelvix::wire;
namespace http = httpd::http;

namespace {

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
      auto s = std::make_shared<httpd::Connection>(std::move(c));
      boost::asio::async_write(s->stream, boost::asio::buffer("raw bytes", 9), [s](auto, auto) {});
    }};
  return httpd::text(http::status::ok, client + " " + path + " [" + req.body() + "]");
}

struct Running {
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
  struct Row { const char* target; const char* path; } rows[] = {
      {"/state", "/state"}, {"/state?x=1", "/state"}, {"/a?b?c", "/a"}, {"/?", "/"}, {"?", ""}, {"/thumb/a%20b", "/thumb/a%20b"}};
  for (const auto& row : rows) EXPECT_EQ(httpd::path_of(request(http::verb::get, row.target)), row.path) << row.target;
}

TEST(HttpAnswer, FirstHeaderIsTheFirstOfThatNameInAnyCase) {
  auto r = request(http::verb::get, "/", {{"Accept", "x"}, {"x-PIN", "1 a"}, {"X-Pin", "2"}});
  EXPECT_EQ(httpd::first_header(r, "X-Pin"), std::optional<std::string_view>("1 a"));
  EXPECT_FALSE(httpd::first_header(request(http::verb::get, "/"), "X-Pin"));
}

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
  EXPECT_EQ(r->header("connection"), "close");
  Conn chunked(s.port());
  chunked.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto rc = read_reply(chunked);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->body, "127.0.0.1 /c []");
}

TEST(HttpServer, SlowAndOversizedClientsDoNotHoldUpOthers) {
  Running s;
  EXPECT_LT(slowest_beside_bad_clients(s.port(), "/ping"), 1000ms);
}

TEST(HttpServer, HeadersOverTheCapEndTheConnection) {
  Running s;
  Conn c(s.port());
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
    for (int i = 0; i < 15; ++i) {
      trickle.send("X: y\r\n");
      std::this_thread::sleep_for(50ms);
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed_within(1500ms));
  EXPECT_TRUE(trickle.closed_within(1500ms));  // trickling bytes does not extend the deadline
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  keep.join();
}

TEST(HttpServer, ConnectionsAreBoundedPerClientAndInAll) {
  httpd::Limits l;
  l.max_per_client = 3;
  l.max_connections = 5;
  Running s(l);
  std::vector<Conn> mine;
  for (int i = 0; i < 5; ++i) mine.emplace_back(s.port(), "127.0.0.1");
  int cut = 0;
  for (auto& c : mine) cut += c.closed_within(300ms);
  EXPECT_EQ(cut, 2);  // the host's fourth and fifth connections
  // Another host still gets in while the first holds its share.
  EXPECT_LT(answer_time(s.port(), "127.0.0.2"), 1000ms);
  std::vector<Conn> other;
  for (int i = 0; i < 3; ++i) other.emplace_back(s.port(), "127.0.0.2");
  int other_cut = 0;
  for (auto& c : other) other_cut += c.closed_within(300ms);
  EXPECT_EQ(other_cut, 1);  // only five in all
  mine.clear();
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(answer_time(s.port()), 1000ms);  // slots come back when connections end
}

TEST(HttpServer, AFailingHandlerCostsOnlyItsAnswer) {
  Running s;
  auto r = fetch(s.port(), "GET", "/throw");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  EXPECT_LT(answer_time(s.port()), 1000ms);
}

TEST(HttpServer, AHandlerCanTakeTheConnectionOver) {
  Running s;
  Conn c(s.port());
  c.send("GET /raw HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.read(9, 2000ms), "raw bytes");
}

TEST(HttpServer, StopEndsEveryConnectionAtOnceAndFreesThePort) {
  auto s = std::make_unique<Running>();
  auto port = s->port();
  Conn idle(port);
  Conn half(port);
  half.send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  auto t0 = std::chrono::steady_clock::now();
  s->server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_TRUE(idle.closed_within(500ms));
  EXPECT_TRUE(half.closed_within(500ms));
  auto again = httpd::Server::listen(false, port, {}, echo);
  EXPECT_TRUE(again.ok()) << again.error();
}

TEST(HttpServer, APortInUseGivesTheSystemText) {
  PortHolder held;
  auto s = httpd::Server::listen(false, held.port(), {}, echo);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Address already in use (os error 98)");
}
