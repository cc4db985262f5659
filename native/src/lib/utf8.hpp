// UTF-8 checking with the position of the first fault, and lossy conversion
// of byte strings (file names) into text.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelvix {

struct Utf8Fault {
  std::size_t index = 0;   // byte index where the bad sequence starts
  std::size_t length = 0;  // bytes of the bad sequence; 0 when the text ends inside one
};

// The first ill-formed sequence, measured as its maximal subpart (the longest
// prefix of a well-formed sequence), or nothing when the bytes are valid.
std::optional<Utf8Fault> utf8_fault(std::string_view bytes);

// "invalid utf-8 sequence of <n> bytes from index <i>" or
// "incomplete utf-8 byte sequence from index <i>".
std::string utf8_fault_text(const Utf8Fault& f);

// Each ill-formed subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace trelvix
