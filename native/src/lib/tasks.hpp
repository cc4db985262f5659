// The asynchronous task runtime: a pool for tasks and a separate pool for
// blocking work (external processes), so long jobs never starve short ones.
#pragma once
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <type_traits>

namespace trelvix {

// Each pool starts its threads when it is first given work, not before.
class TaskRuntime {
 public:
  TaskRuntime(unsigned workers = 4, unsigned blocking = 8) : workers_(workers), blocking_size_(blocking) {}
  ~TaskRuntime() { join(); }

  // After join() no work is taken.
  void spawn(std::function<void()> fn) {
    if (auto* pool = tasks()) boost::asio::post(*pool, std::move(fn));
  }

  // Runs fn on the blocking pool and waits for its value (call from a task).
  template <class F>
  auto run_blocking(F fn) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> job(std::move(fn));
    auto fut = job.get_future();
    if (auto* pool = blocking())
      boost::asio::post(*pool, [&job] { job(); });
    else
      job();
    return fut.get();
  }

  void join() {
    // Started or not, neither pool can start from here on.
    std::call_once(tasks_once_, [] {});
    std::call_once(blocking_once_, [] {});
    if (tasks_) tasks_->join();
    if (blocking_) blocking_->join();
  }

 private:
  boost::asio::thread_pool* tasks() {
    std::call_once(tasks_once_, [this] { tasks_.emplace(workers_); });
    return tasks_ ? &*tasks_ : nullptr;
  }
  boost::asio::thread_pool* blocking() {
    std::call_once(blocking_once_, [this] { blocking_.emplace(blocking_size_); });
    return blocking_ ? &*blocking_ : nullptr;
  }

  unsigned workers_, blocking_size_;
  std::once_flag tasks_once_, blocking_once_;
  std::optional<boost::asio::thread_pool> tasks_;
  std::optional<boost::asio::thread_pool> blocking_;
};

}  // namespace trelvix
