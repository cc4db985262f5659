// The ArtDmx packet (Art-Net OpDmx), the same layout in both directions, and
// the receiver's per-universe memory that turns frames into changed channels.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace trelvix::control {

inline constexpr std::uint16_t kArtNetPort = 6454;
inline constexpr std::size_t kArtNetHeader = 18;
inline constexpr std::size_t kDmxChannels = 512;

// One ArtDmx packet: the 15-bit port address and the channel levels it carries.
struct ArtDmx {
  std::uint16_t universe = 0;
  std::span<const std::uint8_t> levels;  // at most 512, channel 1 first
};

// Sending form: Length even and at most 512 (an odd count gets a zero pad
// byte); bit 15 of the universe is not sent.
std::vector<std::uint8_t> encode_artdmx(std::uint16_t universe, std::span<const std::uint8_t> levels);

// An OpDmx datagram, or nothing for anything else (polls, short or truncated
// packets). ProtVer, Sequence and Physical are not looked at; Length may be
// odd and counts at most 512.
std::optional<ArtDmx> decode_artdmx(std::span<const std::uint8_t> datagram);

using DmxChanges = std::vector<std::pair<std::uint16_t, std::uint8_t>>;  // [channel 1..512, level]

// The last levels seen per universe. A universe's first frame only sets its
// reference; later frames report the channels that differ from it.
class DmxImages {
 public:
  DmxChanges apply(const ArtDmx& frame);

 private:
  std::map<std::uint16_t, std::array<std::uint8_t, kDmxChannels>> images_;
};

// The `qz-dmx` payload: {"universe": u, "changes": [[channel, level], ...]}.
Json dmx_payload(std::uint16_t universe, const DmxChanges& changes);

}  // namespace trelvix::control
