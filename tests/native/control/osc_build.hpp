// OSC 1.0 packets built byte by byte, independent of the decoder under test.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace trelvix::testing::osc {

using Bytes = std::vector<std::uint8_t>;

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The zero is pushed before the length is tested, so the text ends in one to four zeros: "#bundle"
// (7 bytes) grows to 8, and a 4-byte text also grows to 8, not 4.
inline Bytes str(const std::string& s) {
  Bytes b(s.begin(), s.end());
  do b.push_back(0);
  while (b.size() % 4);
  return b;
}

// Shifting the value gives big-endian bytes whatever the host's own order.
inline Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline Bytes be64(std::uint64_t v) {
  Bytes b = be32(std::uint32_t(v >> 32));
  b += be32(std::uint32_t(v));
  return b;
}

inline Bytes f32(float f) {
  std::uint32_t v;
  // Copies the bit pattern instead of converting the number: 0.5f goes out as 3F 00 00 00.
  std::memcpy(&v, &f, 4);
  return be32(v);
}

inline Bytes f64(double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  return be64(v);
}

// tags without the leading comma; args already encoded.
inline Bytes message(const std::string& addr, const std::string& tags = "", const Bytes& args = {}) {
  Bytes b = str(addr);
  b += str("," + tags);
  b += args;
  return b;
}

inline Bytes bundle(const std::vector<Bytes>& elements) {
  Bytes b = str("#bundle");
  b += be64(1);  // "immediately"
  // Each element follows its own byte count. A bundle is plain Bytes too, so it can be passed as
  // an element to nest bundles.
  for (const Bytes& e : elements) {
    b += be32(static_cast<std::uint32_t>(e.size()));
    b += e;
  }
  return b;
}

}  // namespace trelvix::testing::osc
