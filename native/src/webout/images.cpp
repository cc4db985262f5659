#include "images.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "webout/routes.hpp"

namespace trelvix::webout {

namespace {

// Where an open descriptor really leads, links resolved; empty when unknown.
std::string opened_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size()) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

PageBytes::PageBytes(std::size_t size, std::shared_ptr<std::atomic<std::size_t>> live)
    : size_(size), live_(std::move(live)) {
  if (size_ == 0) return;
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = p;
  *live_ += size_;
}

PageBytes::~PageBytes() {
  if (!data_) return;
  ::munmap(data_, size_);
  *live_ -= size_;
}

ImageLoader::ImageLoader(ImageOptions o) : opt_(std::move(o)), thread_([this] { run(); }) {}

ImageLoader::~ImageLoader() {
  {
    std::lock_guard l(m_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else if (thread_.joinable()) thread_.join();
}

void ImageLoader::load(const std::string& path, Done done) {
  {
    std::lock_guard l(m_);
    if (stop_) return;
    auto same = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.path == path; });
    if (same != jobs_.end()) {
      same->waiting.push_back(std::move(done));
      return;
    }
    jobs_.push_back(Job{path, {}});
    jobs_.back().waiting.push_back(std::move(done));
  }
  wake_.notify_one();
}

void ImageLoader::keep_only(const std::set<std::string>& paths) {
  std::vector<Image> dropped;  // let go after the lock: unmapping takes a moment
  {
    std::lock_guard l(m_);
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (paths.count(it->first)) {
        ++it;
        continue;
      }
      if (it->second.kept) kept_bytes_ -= it->second.kept->size();
      dropped.push_back(std::move(it->second.kept));
      it = cache_.erase(it);
    }
  }
}

void ImageLoader::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock l(m_);
      wake_.wait(l, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Image img = fetch(job.path);
    // The last asker gets this thread's reference: once the answers let go, nothing here holds the bytes.
    for (std::size_t i = 0; i < job.waiting.size(); ++i) {
      try {
        job.waiting[i](i + 1 == job.waiting.size() ? std::move(img) : img);
      } catch (...) {
      }
    }
  }
}

Image ImageLoader::cached(const std::string& path, const Stamp& s) {
  std::lock_guard l(m_);
  auto it = cache_.find(path);
  if (it == cache_.end() || !(it->second.stamp == s)) return nullptr;
  Image img = it->second.kept ? it->second.kept : it->second.any.lock();
  if (img) it->second.used = ++clock_;
  return img;
}

void ImageLoader::keep(const std::string& path, const Stamp& s, const Image& img) {
  std::vector<Image> dropped;
  std::lock_guard l(m_);
  auto& e = cache_[path];
  if (e.kept) kept_bytes_ -= e.kept->size();
  e = Entry{s, img, nullptr, ++clock_};
  if (img->size() <= opt_.cache_bytes) {
    e.kept = img;
    kept_bytes_ += img->size();
  }
  // Over the cap: the least recently used go first (their answers keep them meanwhile).
  while (kept_bytes_ > opt_.cache_bytes) {
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
      if (it->second.kept && (oldest == cache_.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == cache_.end()) break;
    kept_bytes_ -= oldest->second.kept->size();
    dropped.push_back(std::move(oldest->second.kept));
  }
  std::erase_if(cache_, [](const auto& kv) { return !kv.second.kept && kv.second.any.expired(); });
}

Image ImageLoader::fetch(const std::string& path) {
  // Non-blocking, so that a named pipe dressed as an image cannot hold the thread.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return nullptr;
  struct stat st {};
  // The name checked by the route may be a link: the file actually opened must be an image too.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes ||
      !image_type(opened_path(f.fd)))
    return nullptr;
  auto stamp_of = [](const struct stat& s) {
    return Stamp{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino),
                 static_cast<std::uint64_t>(s.st_size), s.st_mtim.tv_sec * 1'000'000'000LL + s.st_mtim.tv_nsec,
                 s.st_ctim.tv_sec * 1'000'000'000LL + s.st_ctim.tv_nsec};
  };
  const Stamp stamp = stamp_of(st);
  if (auto img = cached(path, stamp)) return img;
  if (opt_.reading) opt_.reading(path);
  ++reads_;
  auto bytes = std::make_shared<PageBytes>(stamp.size, live_);
  if (!bytes->ok()) return nullptr;
  // In pieces, so that a stop need not wait for a whole large file.
  constexpr std::size_t kPiece = 1u << 20;
  std::size_t got = 0;
  while (got < bytes->size() && !stop_) {
    ssize_t n = ::read(f.fd, bytes->data() + got, std::min(kPiece, bytes->size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != bytes->size()) return nullptr;
  Image img = std::move(bytes);
  // A file changed while it was read is sent as read but not kept.
  struct stat after {};
  if (::fstat(f.fd, &after) == 0 && stamp_of(after) == stamp) keep(path, stamp, img);
  return img;
}

namespace {

struct ImageSeat {
  std::shared_ptr<ImageSeats::Counts> counts;
  std::string client;
  ~ImageSeat() {
    std::lock_guard l(counts->m);
    auto it = counts->open.find(client);
    if (it != counts->open.end() && --it->second == 0) counts->open.erase(it);
  }
};

}  // namespace

std::shared_ptr<void> ImageSeats::take(const std::string& client) {
  std::lock_guard l(counts_->m);
  auto& n = counts_->open[client];
  if (n >= kPerClient) return nullptr;
  ++n;
  return std::shared_ptr<ImageSeat>(new ImageSeat{counts_, client});
}

}  // namespace trelvix::webout
