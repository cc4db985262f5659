// What waits between a receiver thread and the pages, and how it gets there.
//
// A flood from the network must neither grow the program nor bury the pages,
// so what waits is bounded: a fader-like value (an OSC address whose value
// stays a non-zero number, a DMX universe) keeps only its latest value while
// the pages are behind; a press, release or trigger (a value of 0, null or
// the first after one) is kept as it is; past the cap the oldest waiting
// event goes. Everything that never reached the pages is counted.
//
// The count travels to the pages in the events themselves, as the member
// "dropped" (values dropped by this receiver since it started), present from
// the first drop on: {"addr", "value", "dropped"} and {"universe", "changes",
// "dropped"}. The page showing a service's status reads it from there.
#pragma once
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "control/artnet.hpp"
#include "control/osc.hpp"
#include "lib/dispatch.hpp"

namespace trelvix::control {

class Mailbox {
 public:
  static constexpr std::size_t kCap = 1024;

  explicit Mailbox(std::size_t cap = kCap) : cap_(cap) {}
  void post_osc(OscItem item);
  void post_dmx(std::uint16_t universe, const DmxChanges& changes);
  // The oldest waiting event's payload, with the drop count once there is one.
  std::optional<Json> take();
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct Entry {
    std::string key;  // what later values may merge into; empty: nothing merges
    std::optional<OscItem> osc;
    std::uint16_t universe = 0;
    std::map<std::uint16_t, std::uint8_t> dmx;  // channel -> level
  };
  using Queue = std::list<Entry>;
  void append(Entry e);
  std::size_t cap_;
  Queue queue_;
  std::map<std::string, Queue::iterator> latest_;  // key -> its newest waiting entry
  std::uint64_t dropped_ = 0;
};

// Hands a receiver's events to a paced sink, at most `window` of them on
// their way at a time; the rest wait in the mailbox. Safe from any thread;
// events leave in the order they are taken from the mailbox.
class Pump : public std::enable_shared_from_this<Pump> {
 public:
  static constexpr std::size_t kWindow = 1024;
  // An answer that never comes (a window closed with events on their way)
  // must not stop the flow for good.
  static constexpr std::chrono::seconds kLost{2};

  Pump(std::string event, PacedSink sink, std::size_t window = kWindow, std::size_t cap = Mailbox::kCap)
      : event_(std::move(event)), sink_(std::move(sink)), window_(window), box_(cap) {}

  void post_osc(OscItem item);
  void post_dmx(std::uint16_t universe, const DmxChanges& changes);
  // Called now and then without news (the receiver's idle turn): recovers lost answers.
  void tick();
  std::uint64_t dropped();
  std::size_t waiting();

 private:
  void flush();
  void taken(std::uint64_t generation, std::size_t count);
  std::string event_;
  PacedSink sink_;
  std::size_t window_;
  std::mutex m_;
  Mailbox box_;
  std::size_t in_flight_ = 0;
  std::uint64_t generation_ = 0;
  bool flushing_ = false;
  std::chrono::steady_clock::time_point last_answer_ = std::chrono::steady_clock::now();
};

// The host's paced sink when it has one; otherwise plain emission, each event
// counted as taken at once.
PacedSink paced_sink_of(const EventSink& emit, const PacedSink& paced);

}  // namespace trelvix::control
