// Image files for the graphics page. They are opened and read on a thread of
// their own, so the server's thread never waits for a disk; each version of a
// file (same path, inode, size and times) is read once and its bytes are
// shared by every answer that sends them. Past a memory cap the least recently
// used files are no longer kept, though answers still sending them hold on.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace trelvix::webout {

// Read-only bytes in pages of their own, handed back to the system as soon as
// the last holder lets go (a heap block of that size may never be).
class PageBytes {
 public:
  PageBytes(std::size_t size, std::shared_ptr<std::atomic<std::size_t>> live);
  ~PageBytes();
  PageBytes(const PageBytes&) = delete;
  PageBytes& operator=(const PageBytes&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  const char* data() const { return static_cast<const char*>(data_); }
  char* data() { return static_cast<char*>(data_); }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_;
  std::shared_ptr<std::atomic<std::size_t>> live_;
};

using Image = std::shared_ptr<const PageBytes>;

struct ImageOptions {
  std::size_t cache_bytes = 96u << 20;  // kept for later answers; several large overlays fit
  // Called on the loading thread before a file's bytes are read (tests hold it there).
  std::function<void(const std::string& path)> reading;
};

class ImageLoader {
 public:
  explicit ImageLoader(ImageOptions o = {});
  ~ImageLoader();  // waits for the file being read, if any; pending requests get nothing
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // The file's bytes, or null when it is not a readable regular image file
  // within the size cap; `done` runs on the loading thread.
  using Done = std::function<void(Image)>;
  void load(const std::string& path, Done done);
  // Forgets kept files other than these (the image map changed).
  void keep_only(const std::set<std::string>& paths);

  std::size_t live_bytes() const { return live_->load(); }  // kept or being sent
  std::size_t reads() const { return reads_.load(); }       // files read from disk so far

 private:
  struct Stamp {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::weak_ptr<const PageBytes> any;  // while any answer holds it
    Image kept;                          // while the cap allows
    std::uint64_t used = 0;
  };
  struct Job {
    std::string path;
    std::vector<Done> waiting;
  };
  void run();
  Image fetch(const std::string& path);
  Image cached(const std::string& path, const Stamp& s);
  void keep(const std::string& path, const Stamp& s, const Image& img);

  ImageOptions opt_;
  std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::size_t> reads_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;               // a path asked for again before its turn joins its job
  std::map<std::string, Entry> cache_;
  std::size_t kept_bytes_ = 0;
  std::uint64_t clock_ = 0;
  std::thread thread_;  // last: starts once everything above exists
};

// How many image answers one client may have open at once: as many
// connections as a browser opens to one server, so a page never meets it.
class ImageSeats {
 public:
  static constexpr unsigned kPerClient = 6;
  // A seat held until the answer is gone, or null when the client has all of its own.
  std::shared_ptr<void> take(const std::string& client);

  struct Counts {
    std::mutex m;
    std::map<std::string, unsigned> open;
  };

 private:
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace trelvix::webout
