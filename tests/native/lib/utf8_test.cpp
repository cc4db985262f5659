/*
 * Feeds byte strings to the two UTF-8 helpers and compares the results with fixed text. The first
 * table pins where a bad sequence starts, its kind and its length; the second pins how many U+FFFD
 * marks replace it.
 */
#include "lib/utf8.hpp"

#include <gtest/gtest.h>

using namespace trelvix;

TEST(Utf8, FirstFaultAndItsText) {
  struct Case {
    std::string bytes, want;  // want "" for valid text
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\x9B", ""},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xC3\xA9\xC3(", "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& c : cases) {
    auto f = utf8_fault(c.bytes);
    // A cut-off tail counts as incomplete, but the same bytes before a wrong one are invalid: E2
    // 82 at the end, against E2 82 x, which spans 2 bytes.
    EXPECT_EQ(f ? utf8_fault_text(*f) : "", c.want) << c.bytes;
  }
}

// F0 9F 98 before x gives one mark, since those bytes begin a valid sequence; ED A0 80 gives
// three, since A0 may not follow ED.
TEST(Utf8, LossyReplacesEachBadPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},
      {"caf\xE9.png", "caf" + r + ".png"},
      {"\xF0\x9F\x98x", r + "x"},
      {"end\xE2\x82", "end" + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.want) << c.bytes;
}
