// The video viewers of one output: each writes the MJPEG stream on its own
// connection, on the server's thread, never holding a lock while it writes.
#pragma once
#include <chrono>
#include <memory>
#include <vector>

#include "httpd/server.hpp"
#include "webout/record.hpp"

namespace trelvix::webout {

class Viewer;

// Without a new frame, a viewer sends the current one again after this long.
inline constexpr std::chrono::seconds kResend{1};

// The viewers of one output. Used on the server's thread only.
class Hub {
 public:
  // Takes over the connection and streams frames from the store on it; with
  // head_only (a HEAD request) only the stream's head goes out.
  void watch(httpd::Connection c, std::shared_ptr<FrameStore> store, std::shared_ptr<Seat> seat,
             bool head_only = false);
  // A new frame is in the store: idle viewers send it now.
  void wake_all();

 private:
  std::vector<std::weak_ptr<Viewer>> viewers_;
};

}  // namespace trelvix::webout
