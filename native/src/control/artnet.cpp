#include "artnet.hpp"

#include <algorithm>
#include <cstring>

namespace trelvix::control {

namespace {

constexpr std::uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr std::uint16_t kOpDmx = 0x5000;
constexpr std::uint8_t kProtVer = 14;

}  // namespace

std::vector<std::uint8_t> encode_artdmx(std::uint16_t universe, std::span<const std::uint8_t> levels) {
  const std::size_t n = std::min(levels.size(), kDmxChannels);
  const std::size_t length = n + (n % 2);
  std::vector<std::uint8_t> p(kArtNetHeader + length, 0);
  std::memcpy(p.data(), kId, sizeof kId);
  p[8] = kOpDmx & 0xFF;
  p[9] = kOpDmx >> 8;
  p[10] = 0;
  p[11] = kProtVer;
  p[12] = 0;  // Sequence: off
  p[13] = 0;  // Physical
  p[14] = universe & 0xFF;
  p[15] = (universe >> 8) & 0x7F;
  p[16] = static_cast<std::uint8_t>(length >> 8);
  p[17] = static_cast<std::uint8_t>(length & 0xFF);
  std::copy_n(levels.begin(), n, p.begin() + kArtNetHeader);
  return p;
}

std::optional<ArtDmx> decode_artdmx(std::span<const std::uint8_t> d) {
  if (d.size() < kArtNetHeader) return std::nullopt;
  if (std::memcmp(d.data(), kId, sizeof kId) != 0) return std::nullopt;
  if ((d[8] | (d[9] << 8)) != kOpDmx) return std::nullopt;
  const std::size_t length = std::min<std::size_t>((d[16] << 8) | d[17], kDmxChannels);
  if (d.size() < kArtNetHeader + length) return std::nullopt;
  ArtDmx f;
  f.universe = static_cast<std::uint16_t>(((d[15] & 0x7F) << 8) | d[14]);
  f.levels = d.subspan(kArtNetHeader, length);
  return f;
}

DmxChanges DmxImages::apply(const ArtDmx& frame) {
  DmxChanges changes;
  auto [it, fresh] = images_.try_emplace(frame.universe);
  auto& image = it->second;
  const std::size_t n = std::min(frame.levels.size(), kDmxChannels);
  if (fresh) {
    image.fill(0);
    std::copy_n(frame.levels.begin(), n, image.begin());
    return changes;
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (frame.levels[j] == image[j]) continue;
    image[j] = frame.levels[j];
    changes.emplace_back(static_cast<std::uint16_t>(j + 1), frame.levels[j]);
  }
  return changes;
}

Json dmx_payload(std::uint16_t universe, const DmxChanges& changes) {
  Json pairs = Json::array();
  for (auto [channel, level] : changes) pairs.push_back(Json::array({channel, level}));
  return Json{{"universe", universe}, {"changes", std::move(pairs)}};
}

}  // namespace trelvix::control
