/*
 * Checks that TaskRuntime starts threads on first use and that join ends them, by counting entries
 * in /proc/self/task.
 */
#include "lib/tasks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

using namespace trelvix;

namespace {

long threads() {
  long n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists() ? 1 : 0;
  return n;
}

}  // namespace

TEST(Tasks, PoolsStartTheirThreadsOnFirstUse) {
  const long before = threads();
  TaskRuntime rt(4, 8);
  EXPECT_EQ(threads(), before);
  std::promise<int> got;
  rt.spawn([&] { got.set_value(rt.run_blocking([] { return 7; })); });
  EXPECT_EQ(got.get_future().get(), 7);
  // The spawned task also calls run_blocking, so both pools are in use: 4 + 8 = 12 new threads.
  EXPECT_EQ(threads(), before + 12);
  rt.join();
  EXPECT_EQ(threads(), before);
  // Joined: later work is not taken, and nothing starts again.
  rt.spawn([] {});
  EXPECT_EQ(threads(), before);
}
