// The wall clock as the pages read it (Date.now(): milliseconds since the
// Unix epoch), with the fraction kept, for stamping input when it arrives.
#pragma once
#include <chrono>

namespace trelvix {

inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace trelvix
