#pragma once
// Holds the image loader before each read until the test lets it go.

#include <condition_variable>
#include <mutex>

struct ReadGate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock l(m);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void wait_for_reader() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return waiting > 0; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};
