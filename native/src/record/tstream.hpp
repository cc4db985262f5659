// MPEG transport stream around H.264 access units: the smallest container
// that carries each picture's time to the converter, so pictures taken at an
// uneven rate keep their own times and the converter only muxes them.
#pragma once
#include <cstddef>
#include <cstdint>

#include <vector>

#include "lib/dispatch.hpp"

namespace trelvix::record {

class TransportStream {
 public:
  // One access unit (Annex B) shown at `ms` from the start; a unit that a
  // decoder can start from is preceded by the stream's tables, so the reader
  // can join there.
  void unit(const Bytes& annexb, double ms, bool key, Bytes& out);

 private:
  void packets(std::uint16_t pid, const Bytes& payload, bool with_clock, std::uint64_t clock90k, bool key,
               Bytes& out);
  std::uint8_t pat_cc_ = 0, pmt_cc_ = 0, video_cc_ = 0;
  bool started_ = false;
};

// The MPEG-2 CRC of the tables.
std::uint32_t crc32_mpeg(const std::uint8_t* p, std::size_t n);

}  // namespace trelvix::record
