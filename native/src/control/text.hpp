// Text from outside (OSC addresses, device names) as a JSON string that always
// serialises: bytes that are not UTF-8 become U+FFFD.
#pragma once
#include <string>

#include "lib/result.hpp"

namespace trelvix::control {

inline Json outside_text(const std::string& bytes) {
  // The JSON library's own replacing serialiser does the repair.
  return Json::parse(Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace trelvix::control
