/*
 * Checks that a Poisonable refuses further locks once an exception has left a scope holding its
 * guard.
 */
#include "lib/lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace trelvix;

TEST(Poisonable, LocksAndPoisonsOnEscapedException) {
  Poisonable<int> p(1);
  {
    auto g = p.lock();
    ASSERT_TRUE(g.ok());
    **g = 2;
  }
  EXPECT_FALSE(p.poisoned());
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the lock.
    auto g = p.lock();
    **g = 3;
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(p.poisoned());
  auto again = p.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(Poisonable, ExceptionOutsideTheLockDoesNotPoison) {
  Poisonable<int> p(0);
  try {
    { auto g = p.lock(); }
    // The inner block has already released the guard here.
    throw std::runtime_error("after release");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(p.poisoned());
}
