// Operating-system failures reach the operator as the system's message plus
// its code, e.g. "No such file or directory (os error 2)".
#pragma once
#include <cstring>
#include <string>
#include <system_error>

namespace trelvix {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace trelvix
