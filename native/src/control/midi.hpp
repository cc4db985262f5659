// What one MIDI input makes of its messages: channel messages pass, the
// 24-tick clock becomes one tempo per beat, Start restarts the beat.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "lib/result.hpp"

namespace trelvix::control {

struct MidiEvent {
  enum class Kind : std::uint8_t { none, channel, beat, start };
  Kind kind = Kind::none;
  std::array<std::uint8_t, 3> bytes{};  // channel: status, data1, data2
  double bpm = 0;                        // beat: tempo in beats per minute
  double at = 0;                         // channel: arrival on the wall clock (ms epoch), 0 when unknown
};

// Per-port clock state; touched only by that port's callback.
class MidiClock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kTicksPerBeat = 24;

  explicit MidiClock(Clock::time_point opened = Clock::now()) : mark_(opened) {}

  MidiEvent on_message(const std::uint8_t* b, std::size_t len, Clock::time_point now);

 private:
  std::uint32_t ticks_ = 0;
  Clock::time_point mark_;
};

// The event name (`qz-midi` or `qz-midiclock`) and its JSON payload; a
// channel message carries its arrival time fourth, when known, so that a
// busy page still knows when a note came.
std::pair<std::string, Json> midi_event_message(const MidiEvent& e);

// A fixed ring between one producer and one consumer thread: neither side
// ever waits or allocates, so a MIDI callback can hand events over safely.
template <class T, std::size_t N>
class SpscRing {
  static_assert((N & (N - 1)) == 0, "N must be a power of two");

 public:
  bool push(const T& v) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == N) return false;  // full: dropped
    slots_[head & (N - 1)] = v;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  bool pop(T& out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = slots_[tail & (N - 1)];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<T, N> slots_{};
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

}  // namespace trelvix::control
