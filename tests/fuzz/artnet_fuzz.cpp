// Any datagram: a decoded frame lies inside the datagram, and the change
// detection behaves; any levels: the encoder's packet decodes back to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/artnet.hpp"

using namespace trelvix::control;

static void check(bool ok) {
  if (!ok) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto f = decode_artdmx({data, size})) {
    check(f->levels.size() <= kDmxChannels && kArtNetHeader + f->levels.size() <= size);
    check(f->universe <= 0x7FFF && f->levels.data() == data + kArtNetHeader);
    DmxImages images;
    check(images.apply(*f).empty());  // the first frame only sets the reference
    check(images.apply(*f).empty());  // the same frame again changes nothing
    std::vector<std::uint8_t> flipped(f->levels.begin(), f->levels.end());
    for (auto& l : flipped) l = static_cast<std::uint8_t>(~l);
    DmxChanges changes = images.apply(ArtDmx{f->universe, flipped});
    check(changes.size() == flipped.size());
    (void)dmx_payload(f->universe, changes).dump();
  }
  if (size >= 2) {
    const std::uint16_t universe = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const std::span<const std::uint8_t> levels(data + 2, size - 2);
    const std::vector<std::uint8_t> packet = encode_artdmx(universe, levels);
    const std::size_t n = std::min(levels.size(), kDmxChannels);
    check(packet.size() == kArtNetHeader + n + n % 2);
    auto back = decode_artdmx(packet);
    check(back && back->universe == (universe & 0x7FFF) && back->levels.size() == n + n % 2);
    check(std::equal(levels.begin(), levels.begin() + n, back->levels.begin()));
  }
  return 0;
}
