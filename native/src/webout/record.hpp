// The stream output's shared records: the graphics state the server answers
// from, and the current frame the video viewers send.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lib/dispatch.hpp"
#include "lib/lock.hpp"

namespace trelvix::webout {

struct WebOutShared {
  std::string key;                            // the secret first segment of every path
  std::string json = "{}";                    // the graphics state, answered as it is
  std::map<std::string, std::string> images;  // image name -> local file
};

struct Frame {
  std::uint64_t seq = 0;
  std::shared_ptr<const Bytes> jpeg;  // replaced, never changed, so a viewer can send what it holds
};

class FrameStore;

// One counted video connection; the count drops when the seat goes.
class Seat {
 public:
  explicit Seat(std::shared_ptr<FrameStore> s) : store_(std::move(s)) {}
  ~Seat();
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

 private:
  std::shared_ptr<FrameStore> store_;
};

class FrameStore : public std::enable_shared_from_this<FrameStore> {
 public:
  static constexpr std::uint32_t kMaxViewers = 4;

  // A seat, or none when four viewers are counted; atomic, so a burst of
  // connections never gets a fifth.
  std::shared_ptr<Seat> take_seat();
  std::uint32_t viewers() const { return viewers_.load(); }

  Poisonable<Frame> current;

 private:
  friend class Seat;
  std::atomic<std::uint32_t> viewers_{0};
};

inline Seat::~Seat() { --store_->viewers_; }

inline std::shared_ptr<Seat> FrameStore::take_seat() {
  auto n = viewers_.load();
  do {
    if (n >= kMaxViewers) return nullptr;
  } while (!viewers_.compare_exchange_weak(n, n + 1));
  return std::make_shared<Seat>(shared_from_this());
}

}  // namespace trelvix::webout
