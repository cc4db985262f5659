/*
 * Checks that percent decoding joins multi-byte characters and refuses a percent sign without two
 * digits.
 */
#include "lib/hex.hpp"

#include <gtest/gtest.h>

using namespace trelvix;

TEST(Hex, StrictPercentDecoding) {
  EXPECT_EQ(percent_decode_strict("a%20b%C3%B1").value_or("?"), "a bñ");
  EXPECT_FALSE(percent_decode_strict("50%").has_value());
  EXPECT_FALSE(percent_decode_strict("%4").has_value());
}
