/*
 * Runs the web output end to end: commands go through a dispatcher to start it, stop it and feed
 * it, while real connections on the loopback interface read what it serves. The fixture wraps each
 * command in a blocking call, and start() returns the port that the clients then use. The number
 * returned by the frame command is the tests' view of how many viewers hold a seat. Many checks
 * are about time or about one client not holding up another, so their limits and the order of
 * their steps are part of the test. Where an image read must overlap with something else, a gate
 * in the reading hook holds it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "client.hpp"
#include "lib/tasks.hpp"
#include "read_gate.hpp"
#include "webout/routes.hpp"
#include "webout/webout.hpp"

using namespace trelvix;
using namespace trelvix::wire;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kKey = "Key12345";

// Reads the page from the source tree, so the tests can require the server to send the same bytes.
// A file that cannot be opened gives an empty string.
std::string front_end_file(const char* name) {
  std::ifstream in(std::string(TRELVIX_ROOT) + "/src/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same size and seed give the same bytes, so a test can build the expected picture again
// instead of keeping it.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The Host line a browser sends for the server.
std::string host(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

struct Part {
  std::string jpeg;
  Clock::time_point at;
};

// One part of the stream, checked byte for byte around the picture.
std::optional<Part> read_part(Conn& c, Ms timeout = 3000ms) {
  // The time-out applies to each of the three reads, not to the part as a whole.
  std::string head = c.read_until("\r\n\r\n", timeout);
  const std::string form = "--qz\r\nContent-Type: image/jpeg\r\nContent-Length: ";
  // Five more characters are the least that can follow: one digit and the four of the blank line.
  // Those four are cut off below, so a head ending in "1234\r\n\r\n" leaves "1234".
  if (head.size() < form.size() + 5 || head.compare(0, form.size(), form) != 0) return std::nullopt;
  auto digits = head.substr(form.size(), head.size() - form.size() - 4);
  // Checked first because stoul throws on text without a number and would accept a sign or
  // trailing characters.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::size_t length = std::stoul(digits);
  // Braces evaluate from left to right, so the time is taken after the whole picture has arrived.
  Part p{c.read(length, timeout), Clock::now()};
  if (p.jpeg.size() != length || c.read(2, timeout) != "\r\n") return std::nullopt;
  return p;
}

struct WebOutServer : ::testing::Test {
  // Counts how often the address lookup below runs. The lambda holds its own share of the counter,
  // so the two stay connected however long the output lives.
  std::shared_ptr<int> probes = std::make_shared<int>(0);
  std::shared_ptr<webout::WebOut> out = std::make_shared<webout::WebOut>([p = probes] {
    ++*p;
    return std::string("192.0.2.9");
  });
  // Declared before the dispatcher that refers to it, so it is destroyed after it.
  TaskRuntime rt{1, 1};
  Dispatcher d{rt};

  WebOutServer() { webout::add_commands(d, out); }
  // The stop goes through the dispatcher, which still works here because members are destroyed
  // only after this body.
  ~WebOutServer() override { call("webout_stop", Json::object()); }

  // Dispatches and waits for the outcome, so the tests read as a plain sequence. The payload is
  // JSON for most commands and raw bytes for a frame.
  Outcome call(const std::string& name, std::variant<Json, Bytes> payload) {
    Call c;
    c.name = name;
    c.payload = std::move(payload);
    std::promise<Outcome> p;
    EXPECT_TRUE(d.dispatch(std::move(c), [&p](Outcome o) { p.set_value(std::move(o)); }));
    return p.get_future().get();
  }

  // Port 0 lets the system choose a free one; the real port is then read out of the returned video
  // address. Gives 0 if the start failed.
  std::uint16_t start(const std::string& key = kKey, std::uint16_t port = 0) {
    auto r = call("webout_start", Json{{"port", port}, {"key", key}, {"lan", false}});
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return 0;
    std::string video = (*r)["video"];
    auto port_of_video = port_in(video, "127.0.0.1", "/" + key + "/video");
    EXPECT_TRUE(port_of_video) << video;
    EXPECT_EQ(port_in(std::string((*r)["graphics"]), "127.0.0.1", "/" + key + "/graficos"), port_of_video);
    return port_of_video.value_or(0);
  }

  // The answer is the number of viewers at that moment, and 0 while stopped.
  std::uint32_t frame(const Bytes& b) {
    auto r = call("webout_frame", b);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->get<std::uint32_t>() : 0;
  }

  // A video connection past its 117-byte head.
  std::unique_ptr<Conn> viewer(std::uint16_t port, const std::string& key = kKey) {
    auto c = std::make_unique<Conn>(port);
    c->send("GET /" + key + "/video HTTP/1.1\r\n" + host(port) + "\r\n");
    // Reads the head and not a byte more, so the next read begins at the first part. Once the head
    // is here, the viewer has its seat.
    EXPECT_EQ(c->read(117, 2000ms), webout::mjpeg_head());
    return c;
  }
};

}  // namespace

TEST_F(WebOutServer, KeyRuleAndAddresses) {
  auto port = start();
  for (const char* bad : {"abc", "abcdefg!"}) {
    // Only the first round finds an output running; it shows that a refused start still ends the
    // one before it.
    auto r = call("webout_start", Json{{"port", port}, {"key", bad}, {"lan", false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "clave no válida");
    EXPECT_FALSE(Conn(port).connected());  // the old output was stopped first
  }
  auto r = call("webout_start", Json{{"port", 0}, {"key", "abcDEF12"}, {"lan", true}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer keeps the order in which its fields were put in: sorted by name, "graphics" would
  // come first.
  EXPECT_EQ(r->begin().key(), "video");
  EXPECT_TRUE(port_in(std::string((*r)["video"]), "192.0.2.9", "/abcDEF12/video"));
  // Only the start with lan set looked up the address; the earlier ones did not.
  EXPECT_EQ(*probes, 1);
}

TEST_F(WebOutServer, PortInUse) {
  PortHolder held;
  auto r = call("webout_start", Json{{"port", held.port()}, {"key", kKey}, {"lan", false}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Address already in use (os error 98)");
  // The failed start left nothing running, so the frame reaches nobody and is not an error.
  EXPECT_EQ(frame(Bytes{1}), 0u);
}

TEST_F(WebOutServer, StateImagesAndPages) {
  auto port = start();
  // X-Now is wall-clock time in milliseconds, hence system_clock here and not the steady clock of
  // the other timings.
  auto before = std::chrono::duration_cast<Ms>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto estado = fetch(port, "GET", "/Key12345/estado");
  ASSERT_TRUE(estado);
  EXPECT_EQ(estado->body, "{}");
  auto now = std::stoll(*estado->header("x-now"));
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1000);

  auto dir = fs::temp_directory_path() / ("webout-img-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "frame.PNG", std::ios::binary) << "png bytes";
  std::ofstream(dir / "secret", std::ios::binary) << "not an image";
  // One entry is good, one exists but has no image extension, and one has the extension but no
  // file. The last two both give 404.
  ASSERT_TRUE(call("webout_state", Json{{"json", R"({"kit":{}})"},
                                       {"images", {{"oa", (dir / "frame.PNG").string()},
                                                   {"ob", (dir / "secret").string()},
                                                   {"oc", (dir / "gone.png").string()}}}})
                  .ok());
  // The state text is sent back exactly as given, and the body of the POST changes nothing.
  EXPECT_EQ(fetch(port, "POST", "/Key12345/estado", {}, "ignored body")->body, R"({"kit":{}})");
  auto img = fetch(port, "GET", "/Key12345/img/oa");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->status, 200);
  EXPECT_EQ(img->header("content-type"), "image/png");
  EXPECT_EQ(img->body, "png bytes");
  EXPECT_TRUE(img->header("x-now"));
  EXPECT_EQ(fetch(port, "GET", "/Key12345/img/ob")->status, 404);
  EXPECT_EQ(fetch(port, "GET", "/Key12345/img/oc")->status, 404);
  // The whole map is replaced: names left out are gone.
  ASSERT_TRUE(call("webout_state", Json{{"json", "{}"}, {"images", {{"od", (dir / "frame.PNG").string()}}}}).ok());
  EXPECT_EQ(fetch(port, "GET", "/Key12345/img/oa")->status, 404);
  EXPECT_EQ(fetch(port, "GET", "/Key12345/img/od")->status, 200);
  fs::remove_all(dir);

  auto page = fetch(port, "GET", "/Key12345/graficos");
  EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->body, front_end_file("graficos.html"));
  auto script = fetch(port, "GET", "/Key12345/overlay.js");
  EXPECT_EQ(script->header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script->body, front_end_file("overlay.js"));
  auto wrong = fetch(port, "GET", "/Other123/video");
  EXPECT_EQ(wrong->status, 404);
  EXPECT_EQ(wrong->body, "");
}

TEST_F(WebOutServer, EveryStartHasNewRecordsAndStoppedCallsDoNothing) {
  // Without a running output the command succeeds with null and its state is dropped: the start
  // below serves "{}", not {"a":1}.
  EXPECT_TRUE(call("webout_state", Json{{"json", R"({"a":1})"}, {"images", Json::object()}})->is_null());
  EXPECT_EQ(frame(Bytes{1, 2, 3}), 0u);
  auto port = start();
  EXPECT_EQ(fetch(port, "GET", "/Key12345/estado")->body, "{}");
  ASSERT_TRUE(call("webout_state", Json{{"json", R"({"a":2})"}, {"images", Json::object()}}).ok());
  // A start on the port in use replaces the running output without a stop in between, and neither
  // the old state nor the old key survives.
  port = start("Fresh123", port);
  EXPECT_EQ(fetch(port, "GET", "/Fresh123/estado")->body, "{}");
  EXPECT_EQ(fetch(port, "GET", "/Key12345/estado")->status, 404);
}

TEST_F(WebOutServer, FrameArguments) {
  // Both refusals come before any start, so the arguments are checked even while the output is
  // stopped.
  auto json = call("webout_frame", Json{{"data", "x"}});
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error(), "faltan los datos");
  auto big = call("webout_frame", Bytes(webout::kMaxFrameBytes + 1));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "cuadro demasiado grande");
  start();
  // Exactly the cap is still accepted; 0 means only that nobody is watching.
  EXPECT_EQ(frame(Bytes(webout::kMaxFrameBytes)), 0u);
  EXPECT_EQ(frame(Bytes{}), 0u);
}

TEST_F(WebOutServer, ViewersGetEveryFrameWholeAndInOrder) {
  auto port = start();
  auto v = viewer(port);
  EXPECT_EQ(frame(random_bytes(1000, 0)), 1u);
  auto first = read_part(*v);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->jpeg, text_of(random_bytes(1000, 0)));
  // Each frame is read before the next is sent, so none can be overtaken by a newer one. The sizes
  // run from 50001 to 50005, so a length taken from another frame would show.
  for (unsigned i = 1; i <= 5; ++i) {
    auto b = random_bytes(50'000 + i, i);
    frame(b);
    auto p = read_part(*v);
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(p->jpeg, text_of(b)) << i;
  }
}

TEST_F(WebOutServer, WithoutNewFramesTheCurrentOneComesAboutOnceASecond) {
  auto port = start();
  auto b = random_bytes(2000, 7);
  // Sent before anyone watches: a frame is kept as the current one for viewers who come later.
  frame(b);
  auto v = viewer(port);
  auto p0 = read_part(*v);  // the current frame, sent at once
  ASSERT_TRUE(p0);
  Clock::time_point last = p0->at;
  for (int i = 0; i < 2; ++i) {
    auto p = read_part(*v, 2000ms);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->jpeg, text_of(b));
    auto gap = p->at - last;
    // The repeat is due after about a second; the range allows for timers firing slightly early
    // and for a loaded machine.
    EXPECT_GT(gap, 900ms);
    EXPECT_LT(gap, 1300ms);
    last = p->at;
  }
  // An empty frame is stored but never sent.
  frame(Bytes{});
  // The wait is longer than the repeat interval, so this also shows that the earlier picture is no
  // longer repeated.
  EXPECT_EQ(v->read(1, 1500ms), "");
}

TEST_F(WebOutServer, EightAtOnceGetFourStreamsAndFourRefusals) {
  auto port = start();
  std::vector<std::unique_ptr<Conn>> conns;
  // All eight connect before any of them asks, so the requests arrive close together and compete
  // for the four seats.
  for (int i = 0; i < 8; ++i) conns.push_back(std::make_unique<Conn>(port));
  std::vector<std::thread> burst;
  for (auto& c : conns) burst.emplace_back([&c, port] { c->send("GET /Key12345/video HTTP/1.1\r\n" + host(port) + "\r\n"); });
  for (auto& t : burst) t.join();
  int streams = 0, refused = 0;
  for (auto& c : conns) {
    // Which connections win is open, so each is sorted by its status line.
    std::string status = c->read_until("\r\n", 2000ms);
    if (status == "HTTP/1.1 200 OK\r\n") {
      ++streams;
    } else if (status == "HTTP/1.1 503 Service Unavailable\r\n") {
      auto rest = c->read_until("\r\n\r\n", 2000ms);
      EXPECT_NE(rest.find("Content-Type: text/plain"), std::string::npos);
      EXPECT_NE(rest.find("X-Now: "), std::string::npos);
      // The refusal text is 21 bytes long.
      EXPECT_EQ(c->read(21, 2000ms), "Demasiadas conexiones");
      ++refused;
    }
  }
  EXPECT_EQ(streams, 4);
  EXPECT_EQ(refused, 4);
  // A refused connection does not count as a viewer.
  EXPECT_EQ(frame(Bytes{1}), 4u);
}

TEST_F(WebOutServer, StopReturnsAtOnceAndViewersCloseWithinASecond) {
  auto port = start();
  frame(random_bytes(100, 1));
  std::vector<std::unique_ptr<Conn>> viewers;
  for (int i = 0; i < 4; ++i) viewers.push_back(viewer(port));
  // Gives the four viewers time to be sent the current frame and go back to waiting, the state in
  // which the stop must reach them.
  std::this_thread::sleep_for(100ms);
  auto t0 = Clock::now();
  ASSERT_TRUE(call("webout_stop", Json::object()).ok());
  // The stop does not wait for its viewers, which may take up to about a second to close after it
  // has returned.
  EXPECT_LT(Clock::now() - t0, 200ms);
  for (auto& v : viewers) EXPECT_TRUE(v->closed_within(1200ms));
  EXPECT_LT(Clock::now() - t0, 1200ms);
  EXPECT_FALSE(Conn(port).connected());
  EXPECT_EQ(frame(Bytes{1}), 0u);
}

TEST_F(WebOutServer, AViewerThatNeverReadsStallsNothing) {
  // Shortened so that the stuck viewer is dropped within the three seconds allowed below.
  out->limits.write_timeout = 500ms;
  auto port = start();
  auto stuck = viewer(port);  // reads its head, then nothing more
  auto reader = viewer(port);
  // Sixty frames of this size are 12 MB for a viewer that reads none of it, so its writes come to
  // a halt.
  auto big = random_bytes(200'000, 3);
  Ms slowest{0};
  for (int i = 0; i < 60; ++i) {
    // The first byte numbers the frame, so the reader can tell that it got each one and in order.
    big[0] = static_cast<std::uint8_t>(i);
    auto t0 = Clock::now();
    frame(big);
    // The slowest single call is what counts: storing a frame must not wait for a viewer's socket.
    slowest = std::max(slowest, std::chrono::duration_cast<Ms>(Clock::now() - t0));
    auto p = read_part(*reader);
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(p->jpeg[0]), i);
  }
  EXPECT_LT(slowest, 50ms);
  auto t0 = Clock::now();
  EXPECT_LT(fetch(port, "GET", "/Key12345/estado")->status, 300);
  EXPECT_LT(Clock::now() - t0, 200ms);
  ASSERT_TRUE(call("webout_state", Json{{"json", "{}"}, {"images", Json::object()}}).ok());
  // The stuck one is dropped once a write has waited past the time-out.
  auto deadline = Clock::now() + 3s;
  while (frame(big) != 1 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // The count falls from 2 to 1 when the stuck viewer loses its seat.
  EXPECT_EQ(frame(big), 1u);
}

TEST_F(WebOutServer, AHundredStartsAndStops) {
  // A port below the system's range for outgoing connections: between a stop
  // and the next start, a connection elsewhere on the machine could otherwise
  // take the port as its own local one.
  std::uint16_t port = 0;
  std::mt19937 pick(std::random_device{}());
  for (int tries = 0; tries < 50 && !port; ++tries) {
    const auto p = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(pick));
    // A successful try leaves the output running, so the first round below restarts it on the same
    // port.
    if (call("webout_start", Json{{"port", p}, {"key", kKey}, {"lan", false}}).ok()) port = p;
  }
  ASSERT_NE(port, 0);
  for (int i = 0; i < 100; ++i) {
    // The same port must be free again right after each stop, a hundred times over.
    ASSERT_EQ(start(kKey, port), port) << i;
    // Rounds 0, 10 and so on up to 90 also stream a frame, so some of the restarts follow real
    // traffic on the port.
    if (i % 10 == 0) {
      frame(random_bytes(500, i));
      auto v = viewer(port);
      ASSERT_TRUE(read_part(*v));
    }
    ASSERT_TRUE(call("webout_stop", Json::object()).ok());
    ASSERT_FALSE(Conn(port).connected());
  }
}

TEST_F(WebOutServer, SlowAndOversizedClientsDoNotDelayOthers) {
  // The viewer is connected before the bad clients come and must still get a frame after them.
  auto port = start();
  auto v = viewer(port);
  EXPECT_LT(slowest_beside_bad_clients(port, "/Key12345/estado"), 1000ms);
  frame(Bytes{1, 2, 3});
  EXPECT_TRUE(read_part(*v));
}

TEST_F(WebOutServer, AVideoToolReadsTheStream) {
  std::string root = TRELVIX_ROOT;
  // Prefers the copy kept with the project's resources and otherwise takes the system's.
  auto tool = [&](const char* name) {
    auto beside = root + "/resources/ffmpeg/" + name;
    return fs::exists(beside) ? beside : std::string("/usr/bin/") + name;
  };
  auto dir = fs::temp_directory_path() / ("webout-ff-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Makes a single JPEG of 320 by 180, the size the probe has to report at the end.
  run(tool("ffmpeg") + " -v error -y -f lavfi -i testsrc=size=320x180:rate=1 -frames:v 1 " + (dir / "f.jpg").string());
  std::ifstream in(dir / "f.jpg", std::ios::binary);
  Bytes jpeg((std::istreambuf_iterator<char>(in)), {});
  fs::remove_all(dir);
  ASSERT_GT(jpeg.size(), 100u);

  auto port = start();
  std::atomic<bool> done{false};
  // A steady feed of about 30 frames a second, because the probe may need several pictures before
  // it knows the stream.
  std::thread feed([&] {
    while (!done) {
      frame(jpeg);
      std::this_thread::sleep_for(33ms);
    }
  });
  // The 20-second limit ends the probe if the stream never satisfies it; otherwise the test would
  // hang.
  auto info = run("timeout 20 " + tool("ffprobe") +
                  " -v error -show_entries stream=codec_type,codec_name,width,height -of csv=p=0 "
                  "http://127.0.0.1:" + std::to_string(port) + "/Key12345/video");
  // Must come before the join, as the feeding loop ends only on this flag.
  done = true;
  feed.join();
  EXPECT_EQ(info, "mjpeg,video,320,180\n");
}

TEST_F(WebOutServer, AViewerThatLeavesBeforeTheFirstFrameFreesItsSeat) {
  auto port = start();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Conn>> four;
    for (int i = 0; i < 4; ++i) four.push_back(viewer(port));
    // The fifth request is refused, which proves that all four seats are taken before the viewers
    // leave.
    auto fifth = fetch(port, "GET", "/Key12345/video");
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->status, 503);
    four.clear();  // gone without a frame ever sent
    // No picture is written to these viewers, so no failed write can reveal that they left; the
    // server has to notice the closed connection itself. Empty frames are used for counting
    // because they are never sent.
    auto t0 = Clock::now();
    while (Clock::now() - t0 < 1000ms && frame({}) != 0) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(frame({}), 0u) << round;
  }
  // Seats are free for new viewers at once.
  auto v = viewer(port);
  EXPECT_EQ(frame(Bytes{1, 2, 3}), 1u);
  auto p = read_part(*v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->jpeg, "\x01\x02\x03");
}

TEST_F(WebOutServer, HeadRequestsGetHeadsOnlyAndEveryAnswerHasADate) {
  auto port = start();
  Conn c(port);
  // Both requests go out at once on one connection. If the HEAD answer carried a body, its bytes
  // would stand in front of the GET's reply and spoil it.
  ASSERT_TRUE(c.send("HEAD /Key12345/estado HTTP/1.1\r\n" + host(port) + "\r\nGET /Key12345/estado HTTP/1.1\r\n" +
                     host(port) + "\r\n"));
  std::string head = c.read_until("\r\n\r\n", 2000ms);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  // The length is that of the "{}" a GET would return, although no body follows.
  EXPECT_NE(head.find("Content-Length: 2\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
  auto next = read_reply(c);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "{}");
  EXPECT_TRUE(next->header("date"));
  EXPECT_TRUE(next->header("x-now"));
  // HEAD on the video: the stream's head and nothing more, and no seat kept.
  frame(Bytes{9, 9});
  Conn v(port);
  ASSERT_TRUE(v.send("HEAD /Key12345/video HTTP/1.1\r\n" + host(port) + "\r\n"));
  // Asks for far more than the head and waits past the repeat interval, so a picture sent by
  // mistake would be caught.
  EXPECT_EQ(v.read(4096, 1500ms), webout::mjpeg_head());
  EXPECT_TRUE(v.closed_within(500ms));
  auto t0 = Clock::now();
  while (Clock::now() - t0 < 1000ms && frame(Bytes{9}) != 0) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(frame(Bytes{9}), 0u);
}

namespace {

// Waits up to `ms` for `f` to hold.
template <class F>
bool eventually(F f, Ms ms = 5000ms) {
  // The condition is tested before the clock, so it is tried at least once even with no time to
  // wait.
  auto end = Clock::now() + ms;
  while (!f()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Removed when the test leaves its scope, also after a failed assertion. put() returns the full
// path, ready for the image map.
struct ImageDir {
  fs::path dir = fs::temp_directory_path() / ("webout-big-" + std::to_string(::getpid()));
  ImageDir() { fs::create_directories(dir); }
  ~ImageDir() { fs::remove_all(dir); }
  std::string put(const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

}  // namespace

TEST_F(WebOutServer, AForeignHostIsTurnedAwayBeforeAnyRoute) {
  auto port = start();
  const std::string p = std::to_string(port);
  // Another name with the right port, the right address with a wrong port, and a name that merely
  // begins with the right address: the whole Host value has to match.
  for (const std::string& host : std::vector<std::string>{"evil.test:" + p, "127.0.0.1:1", "127.0.0.1.evil.test:" + p}) {
    // The unknown target would give 404 under an accepted Host, so its 421 shows which check comes
    // first.
    for (const char* target : {"/Key12345/estado", "/Key12345/graficos", "/Key12345/video", "/nothing"}) {
      auto r = fetch(port, "GET", target, {"Host: " + host});
      ASSERT_TRUE(r) << host << target;
      EXPECT_EQ(r->status, 421) << host << target;
      EXPECT_EQ(r->body, "");
      EXPECT_TRUE(r->header("x-now"));
    }
  }
  EXPECT_EQ(frame(Bytes{1}), 0u);  // the refused video took no seat
  EXPECT_EQ(fetch(port, "GET", "/Key12345/estado", {"Host: localhost:" + p})->status, 200);
}

TEST_F(WebOutServer, AnImageBeingReadHoldsUpNoOtherClient) {
  ReadGate gate;
  // The hook runs before the file is read and blocks that read until release().
  out->images.reading = [&](const std::string&) { gate.pass(); };
  auto port = start();
  ImageDir files;
  const std::string bytes(100'000, 'i');
  auto path = files.put("logo.png", bytes);
  ASSERT_TRUE(call("webout_state", Json{{"json", R"({"a":1})"}, {"images", {{"o1", path}}}}).ok());
  Conn asker(port);
  asker.send("GET /Key12345/img/o1 HTTP/1.1\r\n" + host(port) + "\r\n");
  // Without this wait the requests below might be served before the read had begun, and would
  // prove nothing.
  gate.wait_for_reader();
  // The file is being read: the rest of the server goes on meanwhile.
  EXPECT_EQ(fetch(port, "GET", "/Key12345/estado")->body, R"({"a":1})");
  auto v = viewer(port);
  frame(Bytes{7, 7});
  EXPECT_TRUE(read_part(*v));
  gate.release();
  auto r = read_reply(asker);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "image/png");
  EXPECT_TRUE(r->header("x-now"));
  EXPECT_EQ(r->body, bytes);
}

TEST_F(WebOutServer, SlowReadersOfALargeImageShareOneCopyThatGoesWithThem) {
  auto port = start();
  ImageDir files;
  // 24 MiB, or 25165824 bytes.
  const std::size_t size = 24u << 20;  // far more than the sockets' buffers take in
  auto path = files.put("big.png", std::string(size, 'b'));
  ASSERT_TRUE(call("webout_state", Json{{"json", "{}"}, {"images", {{"o10", path}}}}).ok());
  auto v = viewer(port);
  // Eight requests from one client that never reads its answers: six are
  // answered (a browser's share), the rest refused.
  std::vector<std::unique_ptr<Conn>> stuck;
  int answered = 0, refused = 0;
  for (int i = 0; i < 8; ++i) {
    // These connections use a loopback address of their own, so the image limit counts them apart
    // from the other client.
    auto c = std::make_unique<Conn>(port, "127.0.0.2");
    c->send("GET /Key12345/img/o10 HTTP/1.1\r\n" + host(port) + "\r\n");
    // Only the status line is read. The rest of the answer stays unsent, which keeps its seat
    // taken while the next request is made.
    std::string status = c->read_until("\r\n", 5000ms);
    if (status == "HTTP/1.1 200 OK\r\n") ++answered;
    else if (status == "HTTP/1.1 503 Service Unavailable\r\n") ++refused;
    // Keeps the connection open; closing it here would free a seat and let a later request
    // through.
    stuck.push_back(std::move(c));
  }
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(refused, 2);
  // Another client's answers and the viewer's frames come as ever.
  for (int i = 0; i < 5; ++i) {
    auto r = fetch(port, "GET", "/Key12345/estado");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    frame(Bytes{static_cast<std::uint8_t>(i)});
    auto p = read_part(*v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->jpeg, std::string(1, static_cast<char>(i)));
  }
  EXPECT_EQ(webout::image_bytes(*out), size);  // one copy for all six
  // Gone readers free their answers; the copy stays while the map names the
  // file, and goes with it.
  stuck.clear();
  // Polled because the server needs a moment to notice the closed connections; until then this
  // client may still be refused.
  EXPECT_TRUE(eventually([&] {
    auto r = fetch(port, "GET", "/Key12345/img/o10", {}, {}, "127.0.0.2");
    return r && r->status == 200 && r->body.size() == size;  // the client's seats are free again
  }));
  EXPECT_EQ(webout::image_bytes(*out), size);
  ASSERT_TRUE(call("webout_state", Json{{"json", "{}"}, {"images", Json::object()}}).ok());
  // With no reader left, dropping the name from the map releases the last hold on the bytes.
  EXPECT_EQ(webout::image_bytes(*out), 0u);
}

TEST_F(WebOutServer, AStopWhileAnImageIsReadEndsCleanly) {
  ReadGate gate;
  out->images.reading = [&](const std::string&) { gate.pass(); };
  auto port = start();
  ImageDir files;
  auto path = files.put("a.png", "png");
  ASSERT_TRUE(call("webout_state", Json{{"json", "{}"}, {"images", {{"o1", path}}}}).ok());
  Conn asker(port);
  asker.send("GET /Key12345/img/o1 HTTP/1.1\r\n" + host(port) + "\r\n");
  gate.wait_for_reader();
  // On its own thread, because the call blocks until the stop is done and the gate has to be
  // opened meanwhile. Whether the stop or the read finishes first is left open.
  std::thread stopper([&] { call("webout_stop", Json::object()); });
  gate.release();
  stopper.join();
  // The asker's connection must end in either order, and no image bytes may stay behind.
  EXPECT_TRUE(asker.closed_within(2000ms));
  EXPECT_EQ(webout::image_bytes(*out), 0u);
}
