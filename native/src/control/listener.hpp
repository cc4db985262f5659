// A UDP receiver on a thread of its own: the thread owns the socket and looks
// at the stop flag before every receive, so a stop waits at most one time-out.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "lib/lock.hpp"
#include "lib/result.hpp"

namespace trelvix::control {

inline constexpr std::chrono::milliseconds kReceiveWait{200};

// Handles one whole datagram (never one cut short by the buffer).
using DatagramHandler = std::function<void(std::span<const std::uint8_t>)>;
// Called on a receive turn that brought nothing.
using IdleHandler = std::function<void()>;

class Listener {
 public:
  Listener(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  Listener(Listener&&) = default;
  Listener& operator=(Listener&&) = delete;
  ~Listener() { halt(); }

  // Sets the stop flag and waits for the thread's end.
  void halt();
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

using ListenerSlot = Poisonable<std::optional<Listener>>;

// Stops what runs in the slot; a poisoned slot is left alone.
void stop_listener(ListenerSlot& slot);

// Stops the slot's receiver, then binds (ip, port) and runs a new one that
// hands every datagram of at most `buffer` bytes to `handle`.
Outcome start_listener(ListenerSlot& slot, const char* ip, std::uint16_t port, std::size_t buffer,
                       DatagramHandler handle, IdleHandler idle = {});

}  // namespace trelvix::control
