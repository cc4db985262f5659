// The asynchronous task runtime: a pool for tasks and a separate pool for
// blocking work (external processes), so long jobs never starve short ones.
#pragma once
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <type_traits>

namespace trelvix {

class TaskRuntime {
 public:
  TaskRuntime(unsigned workers = 4, unsigned blocking = 8) : tasks_(workers), blocking_(blocking) {}
  ~TaskRuntime() { join(); }

  void spawn(std::function<void()> fn) { boost::asio::post(tasks_, std::move(fn)); }

  // Runs fn on the blocking pool and waits for its value (call from a task).
  template <class F>
  auto run_blocking(F fn) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> job(std::move(fn));
    auto fut = job.get_future();
    boost::asio::post(blocking_, [&job] { job(); });
    return fut.get();
  }

  void join() {
    tasks_.join();
    blocking_.join();
  }

 private:
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
};

}  // namespace trelvix
