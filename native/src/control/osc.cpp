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

// The decoding library trusts sizes found inside the packet: it advances its
// cursor by 4 + element size in 32-bit arithmetic (a size such as 0xFFFFFFFC
// moves it by 0 and never ends) and adds blob sizes to pointers unchecked. So
// every packet is walked here first, and only one whose every size stays
// inside its bytes is handed over.

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// Length of a padded string at p as the library reads it: an empty string
// takes 4 bytes, any other ends after the first NUL found in the last byte of
// a 4-byte group. 0 when it runs past n.
std::size_t padded_string(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return 0;
  if (p[0] == 0) return n >= 4 ? 4 : 0;
  for (std::size_t i = 3; i < n; i += 4)
    if (p[i] == 0) return i + 1;
  return 0;
}

bool message_ok(const std::uint8_t* p, std::size_t n) {
  std::size_t addr = padded_string(p, n);
  if (addr == 0) return false;
  std::size_t at = addr;
  if (at == n) return true;  // no type tags: a message without arguments
  std::size_t tags_len = padded_string(p + at, n - at);
  if (tags_len == 0 || p[at] != ',') return false;
  const std::uint8_t* tag = p + at + 1;
  at += tags_len;
  for (; *tag; ++tag) {
    std::size_t need;
    switch (*tag) {
      case 'i': case 'f': case 'c': case 'r': case 'm': need = 4; break;
      case 'h': case 't': case 'd': need = 8; break;
      case 'T': case 'F': case 'N': case 'I': case '[': case ']': need = 0; break;
      case 's': case 'S':
        need = padded_string(p + at, n - at);
        if (need == 0) return false;
        break;
      case 'b': {
        if (n - at < 4) return false;
        std::uint32_t size = be32(p + at);
        if (size > n - at - 4) return false;
        need = 4 + ((std::size_t(size) + 3) & ~std::size_t(3));
        break;
      }
      default: return false;
    }
    if (need > n - at) return false;
    at += need;
  }
  return true;
}

// Nesting depth is bounded by the datagram: every level costs 20 bytes.
bool packet_ok(const std::uint8_t* p, std::size_t n) {
  if (n == 0 || n % 4 != 0) return false;
  if (p[0] != '#') return message_ok(p, n);
  constexpr std::size_t kHead = 16;  // "#bundle\0" and the time tag
  if (n < kHead) return false;
  for (std::size_t at = kHead; at < n;) {
    if (n - at < 4) return false;
    std::uint32_t size = be32(p + at);
    at += 4;
    if (size == 0 || size > n - at || !packet_ok(p + at, size)) return false;
    at += size;
  }
  return true;
}

}  // namespace

std::optional<std::vector<OscItem>> decode_osc(std::span<const std::uint8_t> datagram) {
  if (datagram.empty() || datagram.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  if (!packet_ok(datagram.data(), datagram.size())) return std::nullopt;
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
  Json p{{"addr", outside_text(item.addr)}, {"value", item.value}};
  if (item.at > 0) p["t"] = item.at;
  return p;
}

}  // namespace trelvix::control
