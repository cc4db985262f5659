// OSC 1.0 packets (a message, or a bundle of messages and nested bundles)
// reduced to what the control window uses: each message's address and the
// value of its first argument.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace trelvix::control {

inline constexpr std::size_t kOscBuffer = 4096;

struct OscItem {
  std::string addr;  // as received: not necessarily valid UTF-8
  Json value;        // a number, or null
  double at = 0;     // arrival on the wall clock (ms epoch), 0 when unknown
};

// Every message of the packet in order, bundles flattened depth first and
// their time tags ignored; nothing when any part of the packet is malformed.
std::optional<std::vector<OscItem>> decode_osc(std::span<const std::uint8_t> datagram);

// The `qz-osc` payload {"addr": ..., "value": ...}, with "t", the arrival
// time, when known; bytes of the address that are not UTF-8 become U+FFFD,
// so the payload always serialises.
Json osc_payload(const OscItem& item);

}  // namespace trelvix::control
