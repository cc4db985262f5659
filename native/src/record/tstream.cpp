/*
 * Each access unit gets a timed PES header and is cut into 188-byte packets appended to the
 * caller's buffer. At a key unit, and at the very first unit, the two tables go out ahead of it
 * through the same packet cutter. The continuity counters live in the object and run on from call
 * to call, so one stream needs one object and its output must be written in call order.
 */
#include "tstream.hpp"

#include <algorithm>
#include <cmath>

namespace trelvix::record {

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::uint16_t kPmtPid = 0x1000;
constexpr std::uint16_t kVideoPid = 0x100;

// The checksum covers the bytes from `from` to the current end and goes in high byte first, so the
// table must be complete before this call.
void put_crc(Bytes& b, std::size_t from) {
  const std::uint32_t c = crc32_mpeg(b.data() + from, b.size() - from);
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(c >> s));
}

// A program association table pointing at the one program map, and that map
// naming the one H.264 stream (which also carries the clock).
Bytes pat() {
  // The leading 0x00 is the pointer field, outside the section, hence the CRC from index 1. The
  // length 0x0D counts what follows it: 9 bytes here plus 4 of CRC; added fields must raise it.
  Bytes t = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
             static_cast<std::uint8_t>(0xE0 | (kPmtPid >> 8)), static_cast<std::uint8_t>(kPmtPid & 0xFF)};
  put_crc(t, 1);
  return t;
}

Bytes pmt() {
  Bytes t = {0x00, 0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00,
             static_cast<std::uint8_t>(0xE0 | (kVideoPid >> 8)), static_cast<std::uint8_t>(kVideoPid & 0xFF),
             0xF0, 0x00, 0x1B,
             static_cast<std::uint8_t>(0xE0 | (kVideoPid >> 8)), static_cast<std::uint8_t>(kVideoPid & 0xFF),
             0xF0, 0x00};
  put_crc(t, 1);
  return t;
}

}  // namespace

std::uint32_t crc32_mpeg(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= static_cast<std::uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000) ? (c << 1) ^ 0x04C11DB7 : c << 1;
  }
  return c;
}

void TransportStream::packets(std::uint16_t pid, const Bytes& payload, bool with_clock, std::uint64_t clock90k,
                              bool key, Bytes& out) {
  // Readers take a jump in a PID's counter as lost packets, so each PID keeps its own, modulo 16.
  std::uint8_t& cc = pid == 0 ? pat_cc_ : pid == kPmtPid ? pmt_cc_ : video_cc_;
  std::size_t at = 0;
  bool first = true;
  do {
    std::uint8_t adapt[kPacket];
    std::size_t alen = 0;  // the adaptation field without its length byte
    if (first && with_clock) {
      adapt[alen++] = static_cast<std::uint8_t>(0x10 | (key ? 0x40 : 0));
      const std::uint64_t base = clock90k & 0x1FFFFFFFFull;
      adapt[alen++] = static_cast<std::uint8_t>(base >> 25);
      adapt[alen++] = static_cast<std::uint8_t>(base >> 17);
      adapt[alen++] = static_cast<std::uint8_t>(base >> 9);
      adapt[alen++] = static_cast<std::uint8_t>(base >> 1);
      adapt[alen++] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E);
      adapt[alen++] = 0x00;
    }
    const bool has_adapt = alen > 0;
    // Room is 184 bytes, or 176 when the 7 clock bytes and their length byte are present.
    std::size_t room = kPacket - 4 - (has_adapt ? 1 + alen : 0);
    const std::size_t left = payload.size() - at;
    bool stuffed = has_adapt;
    if (left < room) {
      // The last packet is filled up by stuffing in its adaptation field.
      std::size_t pad = room - left;
      // A 17-byte table leaves pad 167: one length byte, one flags byte and 165 of 0xFF. With 183
      // bytes left, the length byte alone, holding 0, fills the packet.
      if (!has_adapt) {
        stuffed = true;
        --pad;  // the length byte
        if (pad > 0) {
          adapt[alen++] = 0x00;
          --pad;
        }
      }
      std::fill_n(adapt + alen, pad, 0xFF);
      alen += pad;
      room = left;
    }
    out.push_back(0x47);
    out.push_back(static_cast<std::uint8_t>((first ? 0x40 : 0) | (pid >> 8)));
    out.push_back(static_cast<std::uint8_t>(pid & 0xFF));
    out.push_back(static_cast<std::uint8_t>((stuffed ? 0x30 : 0x10) | (cc & 0x0F)));
    cc = static_cast<std::uint8_t>((cc + 1) & 0x0F);
    if (stuffed) {
      out.push_back(static_cast<std::uint8_t>(alen));
      out.insert(out.end(), adapt, adapt + alen);
    }
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
               payload.begin() + static_cast<std::ptrdiff_t>(at + room));
    at += room;
    first = false;
  } while (at < payload.size());
}

void TransportStream::unit(const Bytes& annexb, double ms, bool key, Bytes& out) {
  if (key || !started_) {
    started_ = true;
    packets(0, pat(), false, 0, false, out);
    packets(kPmtPid, pmt(), false, 0, false, out);
  }
  // Times start a second in, so the clock never runs below zero.
  const auto pts = static_cast<std::uint64_t>(std::llround((std::max(0.0, ms) + 1000.0) * 90.0)) & 0x1FFFFFFFFull;
  // The zero packet length means unbounded, which video allows, so large units fit. The 33-bit
  // time is split 3, 15 and 15, each part closed by a marker bit.
  Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05,
               static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<std::uint8_t>(pts >> 22),
               static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<std::uint8_t>(pts >> 7),
               static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1)};
  pes.reserve(pes.size() + annexb.size());
  pes.insert(pes.end(), annexb.begin(), annexb.end());
  // The clock runs 9000 ticks (100 ms) behind the picture: at 0 ms, pts is 90000 and the clock
  // 81000.
  packets(kVideoPid, pes, true, pts >= 9000 ? pts - 9000 : 0, key, out);
}

}  // namespace trelvix::record
