// Any datagram: the decoder either refuses it or gives items whose payloads
// always serialise (the strict dump throws on anything that is not UTF-8).
#include <cstddef>
#include <cstdint>

#include "control/osc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto items = trelvix::control::decode_osc({data, size});
  if (!items) return 0;
  for (const auto& item : *items) {
    const trelvix::Json payload = trelvix::control::osc_payload(item);
    if (!payload["value"].is_null() && !payload["value"].is_number()) __builtin_trap();
    (void)payload.dump();
  }
  return 0;
}
