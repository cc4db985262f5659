// Service threads send events and go on: an event that cannot be sent is dropped.
#pragma once
#include <string>

#include "lib/dispatch.hpp"

namespace trelvix::control {

inline void send_event(const EventSink& emit, const std::string& name, Json payload) noexcept {
  try {
    emit(name, std::move(payload));
  } catch (...) {
  }
}

}  // namespace trelvix::control
