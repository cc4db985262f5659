/*
 * Checks the rules of the web output that need no socket: which keys are valid, what each request
 * target leads to, the exact heads of the video stream, and the limit on viewers. A request and a
 * shared record go into route(), which returns a variant: the video stream, an image file to be
 * read, or a finished answer. The tests look at which alternative came back and then at its
 * fields. The time is passed in as a fixed value, so the X-Now header can be compared exactly.
 */
#include "webout/routes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace trelvix;
using namespace trelvix::webout;
namespace http = httpd::http;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1767225600123;

// The version is written as major times ten plus minor, so 11 is HTTP/1.1.
httpd::Request request(std::string target, http::verb v = http::verb::get) { return httpd::Request{v, target, 11}; }

// The three image entries differ in their path: an upper-case image extension, no extension, and a
// file that is no image by its name. Routing decides on the name alone, so /tmp/logo.PNG need not
// exist.
WebOutShared record() {
  WebOutShared rec;
  rec.key = "Key12345";
  rec.json = R"({"res":[1280,720]})";
  rec.images = {{"oabc", "/tmp/logo.PNG"}, {"onone", "/tmp/logo"}, {"otext", "/etc/passwd"}};
  return rec;
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("webout-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(WebOutKey, Rule) {
  // Seven letters fail and eight pass, and sixteen digits and letters pass too; a space,
  // punctuation or an accented letter fails at a sufficient length. The accented literal is split
  // in two because the f after it would otherwise be read as part of the hex escape.
  struct Row { const char* key; bool ok; } rows[] = {
      {"abc", false}, {"abcdefg!", false}, {"abcdefg", false}, {"", false}, {"abcd efgh", false},
      {"abcd\xc3\xa9""fgh", false}, {"abcdefgh", true}, {"ABCD1234", true}, {"0123456789abcdef", true}};
  for (const auto& row : rows) EXPECT_EQ(valid_key(row.key), row.ok) << row.key;
}

TEST(WebOutRoutes, Table) {
  struct Row {
    const char* target;
    unsigned status;  // 0: the video stream; 1: an image file
    const char* type;
    std::string body;
  };
  // The query is ignored, but the rest of the path must match exactly: the key's case counts, and
  // an extra slash at either end gives 404.
  const Row rows[] = {
      {"/Key12345/video", 0, "", ""},
      {"/Key12345/video?t=1", 0, "", ""},
      {"/Key12345/estado", 200, "application/json", R"({"res":[1280,720]})"},
      {"/Key12345/estado?n=5", 200, "application/json", R"({"res":[1280,720]})"},
      {"/Key12345/graficos", 200, "text/html; charset=utf-8", ""},
      {"/Key12345/overlay.js", 200, "text/javascript; charset=utf-8", ""},
      {"/Key12345/img/oabc", 1, "image/png", ""},
      {"/Wrong123/video", 404, "text/plain", ""},
      {"/key12345/video", 404, "text/plain", ""},
      {"/Key12345", 404, "text/plain", ""},
      {"/Key12345/", 404, "text/plain", ""},
      {"/", 404, "text/plain", ""},
      {"//Key12345/video", 404, "text/plain", ""},
      {"/Key12345/video/", 404, "text/plain", ""},
      {"/Key12345/other", 404, "text/plain", ""},
      {"/Key12345/img/", 404, "text/plain", ""},
      {"/Key12345/img/unknown", 404, "text/plain", ""},
      {"/Key12345/img/onone", 404, "text/plain", ""},  // not an image file by its name
      {"/Key12345/img/otext", 404, "text/plain", ""},
      {"/Key12345/img/%6Fabc", 404, "text/plain", ""},  // names are not decoded
  };
  // The method makes no difference here: a POST is routed just like a GET.
  for (auto method : {http::verb::get, http::verb::post}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(http::to_string(method)) + " " + row.target);
      auto r = route(request(row.target, method), record(), kNow);
      if (row.status == 0) {
        EXPECT_TRUE(std::holds_alternative<Video>(r));
        continue;
      }
      if (row.status == 1) {
        ASSERT_TRUE(std::holds_alternative<ImageFile>(r));
        // The path comes back as it stands in the record, capitals included; only the type lookup
        // ignores case.
        EXPECT_EQ(std::get<ImageFile>(r).path, "/tmp/logo.PNG");
        EXPECT_EQ(std::get<ImageFile>(r).type, row.type);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<httpd::Answer>(r));
      const auto& a = std::get<httpd::Answer>(r);
      EXPECT_EQ(a.result_int(), row.status);
      EXPECT_EQ(a[http::field::content_type], row.type);
      EXPECT_EQ(a[http::field::cache_control], "no-store");
      EXPECT_EQ(a["X-Content-Type-Options"], "nosniff");
      EXPECT_EQ(a["X-Now"], std::to_string(kNow));
      // The page and the script have an empty body in the table because their contents are not
      // compared here, only their status and headers.
      if (row.status == 404 || row.type == std::string("application/json")) EXPECT_EQ(a.body(), row.body);
    }
  }
}

TEST(WebOutRoutes, ImageTypesByExtension) {
  // Only the last extension of the file name counts, in any case. So "/a/b.png.txt" has no image
  // type, and neither has "/a.png/b", where the dot belongs to the directory.
  struct Row { const char* path; std::optional<std::string> type; } rows[] = {
      {"/a/logo.PNG", "image/png"}, {"/a/b.webp", "image/webp"}, {"/a/b.GiF", "image/gif"},
      {"/a/b.bmp", "image/bmp"},    {"/a/b.jpg", "image/jpeg"},  {"/a/b.JPEG", "image/jpeg"},
      {"/a/b", std::nullopt},       {"/a.png/b", std::nullopt},  {"/a/b.svg", std::nullopt},
      {"/a/b.png.txt", std::nullopt}, {"/a/b.", std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(image_type(row.path), row.type) << row.path;
}

TEST(WebOutRoutes, TheStreamHeadAndPartHead) {
  EXPECT_EQ(mjpeg_head(),
            "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=qz\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  // Clients in the server tests read exactly this many bytes to reach the first part, so a change
  // to the head must change this number there too.
  EXPECT_EQ(mjpeg_head().size(), 117u);
  // The boundary qz from the stream's head appears here with two dashes in front, as multipart
  // requires. The length counts the picture alone, not the line break that follows it.
  EXPECT_EQ(part_head(1234), "--qz\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n\r\n");
  auto wrong_host = misdirected(kNow);
  EXPECT_EQ(wrong_host.result_int(), 421u);
  EXPECT_EQ(wrong_host["X-Now"], std::to_string(kNow));
  auto busy = too_many_viewers(kNow);
  EXPECT_EQ(busy.result_int(), 503u);
  EXPECT_EQ(busy.body(), "Demasiadas conexiones");
  EXPECT_EQ(busy[http::field::content_type], "text/plain");
  EXPECT_EQ(busy["X-Now"], std::to_string(kNow));
}

TEST(WebOutFrames, NeverMoreThanFourSeats) {
  auto store = std::make_shared<FrameStore>();
  std::vector<std::shared_ptr<Seat>> seats;
  std::vector<std::thread> burst;
  // Guards the vector only. take_seat() is called before the lock, so the sixteen threads really
  // do compete for the seats.
  std::mutex m;
  for (int i = 0; i < 16; ++i)
    burst.emplace_back([&] {
      if (auto s = store->take_seat()) {
        std::lock_guard lk(m);
        seats.push_back(std::move(s));
      }
    });
  for (auto& t : burst) t.join();
  // The handles were moved into `seats` and outlive their threads, so no seat came free during the
  // burst and exactly four were given.
  EXPECT_EQ(seats.size(), 4u);
  EXPECT_EQ(store->viewers(), 4u);
  // Destroying the handle releases the seat, and the viewer count follows it.
  seats.pop_back();
  EXPECT_EQ(store->viewers(), 3u);
  EXPECT_TRUE(store->take_seat());  // released at once again
}
