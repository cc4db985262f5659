// What one HTTP server allows a client, so that a slow, silent or oversized
// client can never hold up the others.
#pragma once
#include <chrono>
#include <cstddef>

namespace trelvix::httpd {

struct Limits {
  std::size_t header_bytes = 8 * 1024;  // request line and headers together
  std::size_t body_bytes = 0;           // bodies declared longer (or chunked) are not read
  std::chrono::milliseconds read_timeout{10'000};   // a whole request, including the idle wait before it
  std::chrono::milliseconds write_timeout{10'000};  // one answer, or one part of a stream
  unsigned max_connections = 128;
  unsigned max_per_client = 32;  // per peer address, so one host cannot take every slot
};

}  // namespace trelvix::httpd
