/*
 * Exercises the loader that reads image files for the web output, the answer built from a loaded
 * image, and the per-client limit on image requests. Images come back through a callback as shared
 * handles to bytes, and the tests compare those handles, the read count and the live byte count to
 * tell a shared copy from a second read. Bytes stay live while the loader keeps them or a caller
 * holds a handle, so the order in which handles are dropped matters. A gate in the loader's
 * reading hook fixes the timing where requests must overlap.
 */
#include "webout/images.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "read_gate.hpp"
#include "webout/routes.hpp"

using namespace trelvix;
using namespace trelvix::webout;
namespace http = httpd::http;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The process id keeps parallel runs apart. The tests declare it before the loader, so the loader
// is destroyed first and the files outlast it.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("webout-images-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const char* name) const { return (path / name).string(); }
};

// The temporary stream closes at the end of the statement, so the file is complete on disk when
// put returns.
void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string text(const Image& img) { return img ? std::string(img->data(), img->size()) : "<none>"; }

// Turns the callback into a blocking call: get() waits until the loader has answered, which also
// keeps p alive for the reference held by the callback. A refused file gives a null Image.
Image load(ImageLoader& l, const std::string& path) {
  std::promise<Image> p;
  auto f = p.get_future();
  l.load(path, [&p](Image img) { p.set_value(std::move(img)); });
  return f.get();
}

}  // namespace

TEST(WebOutImages, OnlyRegularImageFilesWithinTheCap) {
  TempDir dir;
  ImageLoader loader;
  // The length is given because the bytes contain zeros, at which a plain C string would end: 8
  // bytes of signature, 2 zeros and 4 letters make 14.
  const std::string png("\x89PNG\r\n\x1a\n\0\0rest", 14);
  put(dir / "a.png", png);
  EXPECT_EQ(text(load(loader, dir / "a.png")), png);
  fs::create_directory(dir.path / "folder.png");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang instead of
  // giving an answer.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  put(dir / "big.png", "");
  // Extending the empty file gives it a size one byte past the cap without writing that much data.
  fs::resize_file(dir.path / "big.png", kMaxImageBytes + 1);
  // Names that look like images but lead elsewhere.
  put(dir / "secret.txt", "not an image");
  fs::create_symlink(dir.path / "secret.txt", dir.path / "link.png");
  fs::create_symlink("/etc/passwd", dir.path / "passwd.png");
  // A link is not refused for being one: this one leads to an image file and loads, although its
  // own extension differs from the target's.
  fs::create_symlink(dir.path / "a.png", dir.path / "fine.gif");
  EXPECT_EQ(text(load(loader, dir / "fine.gif")), png);
  for (const char* name : {"missing.png", "folder.png", "pipe.png", "big.png", "link.png", "passwd.png"})
    EXPECT_EQ(load(loader, dir / name), nullptr) << name;
}

TEST(WebOutImages, ManyAskersShareOneReadAndOneCopy) {
  TempDir dir;
  ReadGate gate;
  ImageOptions opt;
  // The read stops at the gate until release(), so all eight requests are made before the first
  // one can finish.
  opt.reading = [&](const std::string&) { gate.pass(); };
  ImageLoader loader(opt);
  const std::string bytes(3 << 20, 'x');
  put(dir / "big.png", bytes);
  std::vector<std::promise<Image>> got(8);
  for (auto& p : got) loader.load(dir / "big.png", [&p](Image img) { p.set_value(std::move(img)); });
  gate.wait_for_reader();
  gate.release();
  std::vector<Image> images;
  for (auto& p : got) images.push_back(p.get_future().get());
  for (auto& img : images) EXPECT_EQ(img, images[0]);  // the same bytes, not copies
  EXPECT_EQ(text(images[0]), bytes);
  EXPECT_EQ(loader.reads(), 1u);
  EXPECT_EQ(load(loader, dir / "big.png"), images[0]);  // kept: no second read
  EXPECT_EQ(loader.reads(), 1u);
  EXPECT_EQ(loader.live_bytes(), bytes.size());

  // A changed file is read again; its old bytes go once nobody holds them.
  put(dir / "big.png", "shorter");
  auto fresh = load(loader, dir / "big.png");
  EXPECT_EQ(text(fresh), "shorter");
  EXPECT_EQ(loader.reads(), 2u);
  // The old 3 MiB stay live because `images` still holds them: 3145728 + 7 bytes.
  EXPECT_EQ(loader.live_bytes(), bytes.size() + 7);
  images.clear();
  EXPECT_EQ(loader.live_bytes(), 7u);
  fresh.reset();
  // The local handle was dropped first; while it was held, the 7 bytes would stay live whatever
  // the loader forgets.
  loader.keep_only({});  // the map no longer names it
  EXPECT_EQ(loader.live_bytes(), 0u);
}

TEST(WebOutImages, TheMemoryCapKeepsOnlyWhatFits) {
  TempDir dir;
  ImageOptions opt;
  // Room for two of the 2000-byte files but not three: 4000 fits, 6000 does not.
  opt.cache_bytes = 5000;
  ImageLoader loader(opt);
  put(dir / "a.png", std::string(2000, 'a'));
  put(dir / "b.png", std::string(2000, 'b'));
  put(dir / "c.png", std::string(2000, 'c'));
  put(dir / "huge.png", std::string(6000, 'h'));
  load(loader, dir / "a.png");
  load(loader, dir / "b.png");
  load(loader, dir / "a.png");  // a is now the more recently used
  load(loader, dir / "c.png");  // b goes
  EXPECT_EQ(loader.live_bytes(), 4000u);
  // Three reads for four loads, as the second load of a was served from memory.
  EXPECT_EQ(loader.reads(), 3u);
  load(loader, dir / "a.png");
  EXPECT_EQ(loader.reads(), 3u);
  load(loader, dir / "b.png");
  EXPECT_EQ(loader.reads(), 4u);
  // Larger than the cap: sent to whoever asks meanwhile, never kept.
  auto held = load(loader, dir / "huge.png");
  // The same handle comes back because `held` keeps the bytes alive, so this is the fifth read in
  // all and not the sixth.
  EXPECT_EQ(load(loader, dir / "huge.png"), held);
  EXPECT_EQ(loader.reads(), 5u);
  EXPECT_LE(loader.live_bytes(), 4000u + 6000u);
  held.reset();
  EXPECT_LE(loader.live_bytes(), 4000u);
}

TEST(WebOutImages, TheAnswerHoldsTheBytesAndTheSeat) {
  TempDir dir;
  ImageLoader loader;
  put(dir / "a.gif", "GIF89a");
  auto img = load(loader, dir / "a.gif");
  auto seat = std::make_shared<int>(1);
  auto r = image_answer(img, "image/gif", 42, seat);
  ASSERT_TRUE(std::holds_alternative<httpd::SharedAnswer>(r));
  auto& a = std::get<httpd::SharedAnswer>(r);
  EXPECT_EQ(a.result_int(), 200u);
  EXPECT_EQ(a[http::field::content_type], "image/gif");
  EXPECT_EQ(a[http::field::cache_control], "no-store");
  EXPECT_EQ(a["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(a["X-Now"], "42");
  // The body points into the loaded image itself, so the answer must keep that image alive while
  // it is sent.
  EXPECT_EQ(a.body().data, img->data());
  EXPECT_EQ(std::string(a.body().data, a.body().size), "GIF89a");
  // One owner is this variable, the other the answer, so the seat stays taken for as long as the
  // answer exists.
  EXPECT_EQ(seat.use_count(), 2);
  auto none = image_answer(nullptr, "image/gif", 42, seat);
  ASSERT_TRUE(std::holds_alternative<httpd::Answer>(none));
  EXPECT_EQ(std::get<httpd::Answer>(none).result_int(), 404u);
  EXPECT_EQ(std::get<httpd::Answer>(none).body(), "");
}

TEST(WebOutImages, SixSeatsPerClient) {
  ImageSeats seats;
  std::vector<std::shared_ptr<void>> mine;
  for (unsigned i = 0; i < ImageSeats::kPerClient; ++i) mine.push_back(seats.take("10.0.0.2"));
  for (auto& s : mine) EXPECT_TRUE(s);
  EXPECT_FALSE(seats.take("10.0.0.2"));
  EXPECT_TRUE(seats.take("10.0.0.3"));  // another client has its own
  // Dropping the handle is what gives the seat back. The seats taken in the bare checks around
  // here end with their own statement.
  mine.pop_back();
  EXPECT_TRUE(seats.take("10.0.0.2"));
}
