#include "osc.hpp"

#include <osc/OscException.h>
#include <osc/OscReceivedElements.h>

#include <cmath>
#include <limits>

#include "control/text.hpp"

namespace trelvix::control {

namespace {

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json first_value(const osc::ReceivedMessage& m) {
  if (m.ArgumentCount() == 0) return nullptr;
  const auto first = m.ArgumentsBegin();  // the argument lives inside the iterator
  const osc::ReceivedMessageArgument& a = *first;
  switch (a.TypeTag()) {
    case osc::INT32_TYPE_TAG: return a.AsInt32Unchecked();
    case osc::INT64_TYPE_TAG: return a.AsInt64Unchecked();
    case osc::FLOAT_TYPE_TAG: return number_or_null(a.AsFloatUnchecked());
    case osc::DOUBLE_TYPE_TAG: return number_or_null(a.AsDoubleUnchecked());
    case osc::TRUE_TYPE_TAG: return 1;
    case osc::FALSE_TYPE_TAG: return 0;
    default: return nullptr;
  }
}

void flatten(const osc::ReceivedMessage& m, std::vector<OscItem>& out) {
  out.push_back({m.AddressPattern(), first_value(m)});
}

// Nesting depth is bounded by the datagram: every level costs 20 bytes.
void flatten(const osc::ReceivedBundle& b, std::vector<OscItem>& out) {
  for (auto e = b.ElementsBegin(); e != b.ElementsEnd(); ++e) {
    // An empty element has no first byte to tell a bundle from a message.
    if (e->Size() == 0) throw osc::MalformedBundleException("empty bundle element");
    if (e->IsBundle())
      flatten(osc::ReceivedBundle(*e), out);
    else
      flatten(osc::ReceivedMessage(*e), out);
  }
}

}  // namespace

std::optional<std::vector<OscItem>> decode_osc(std::span<const std::uint8_t> datagram) {
  if (datagram.empty() || datagram.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  std::vector<OscItem> items;
  try {
    osc::ReceivedPacket p(reinterpret_cast<const char*>(datagram.data()),
                          static_cast<osc::osc_bundle_element_size_t>(datagram.size()));
    if (p.IsBundle())
      flatten(osc::ReceivedBundle(p), items);
    else
      flatten(osc::ReceivedMessage(p), items);
  } catch (const osc::Exception&) {
    return std::nullopt;
  }
  return items;
}

Json osc_payload(const OscItem& item) {
  return Json{{"addr", outside_text(item.addr)}, {"value", item.value}};
}

}  // namespace trelvix::control
