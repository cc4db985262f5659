// What one HTTP server allows a client, so that a slow, silent or oversized
// client can never hold up the others.
#pragma once
#include <chrono>
#include <cstddef>

namespace trelvix::httpd {

struct Limits {
  std::size_t header_bytes = 8 * 1024;  // request line and headers together
  std::size_t body_bytes = 0;           // bodies declared longer (or chunked) are not read
  // A whole request, counted from when the server starts waiting for it: a
  // connection that sends nothing, or too slowly, holds its slot no longer.
  std::chrono::milliseconds read_timeout{5'000};
  std::chrono::milliseconds write_timeout{10'000};  // one answer, or one part of a stream
  // When either cap is reached, the connection that has waited longest for a
  // request (of the same client, for the per-client cap) is closed to make room.
  unsigned max_connections = 128;
  unsigned max_per_client = 32;  // per peer address, so one host cannot take every slot
};

}  // namespace trelvix::httpd
