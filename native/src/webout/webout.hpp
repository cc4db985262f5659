// Service state of the stream-output server, and its four commands.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "httpd/limits.hpp"
#include "lib/dispatch.hpp"
#include "lib/lanaddr.hpp"
#include "lib/lock.hpp"
#include "webout/images.hpp"

namespace trelvix::webout {

inline constexpr std::size_t kMaxFrameBytes = 4u << 20;

struct WebOut {
  explicit WebOut(AddressProbe probe = local_network_address, httpd::Limits limits = {}, ImageOptions images = {});
  ~WebOut();

  struct Running;  // server, graphics record, frame store and viewers of one start
  Poisonable<std::unique_ptr<Running>> slot;
  AddressProbe probe;
  httpd::Limits limits;
  ImageOptions images;
};

// {video, graphics}. Stops the running output first, so a failed start leaves none.
Outcome webout_start(WebOut& w, std::uint16_t port, const std::string& key, bool lan);
// Never fails; every connection of the output has ended when it returns.
void webout_stop(WebOut& w);
// Stores a copy of the picture and wakes the viewers; the number of viewers.
Outcome webout_frame(WebOut& w, const Bytes* jpeg);
// Replaces the graphics state and the image map; nothing while stopped.
Outcome webout_state(WebOut& w, std::string json, std::map<std::string, std::string> images);

// Bytes of image files in memory now, kept or being sent; 0 while stopped.
std::size_t image_bytes(WebOut& w);

void add_commands(Dispatcher& d, std::shared_ptr<WebOut> w);

}  // namespace trelvix::webout
