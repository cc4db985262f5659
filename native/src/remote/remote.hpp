// Service state of the phone-remote server, and its three commands.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "httpd/limits.hpp"
#include "lib/dispatch.hpp"
#include "lib/lanaddr.hpp"
#include "lib/lock.hpp"
#include "remote/record.hpp"

namespace trelvix::httpd {
class Server;
}

namespace trelvix::remote {

// The lock-out clock; tests move it on instead of waiting a minute.
using Clock = std::function<Instant()>;

struct Remote {
  explicit Remote(Clock clock = [] { return std::chrono::steady_clock::now(); },
                  AddressProbe probe = local_network_address, httpd::Limits limits = default_limits());
  ~Remote();
  static httpd::Limits default_limits();

  // Kept across starts: a start resets PIN, failures and thumbnails but keeps the state.
  std::shared_ptr<Poisonable<RemoteShared>> shared;
  Poisonable<std::unique_ptr<httpd::Server>> slot;  // the running server, if any
  Clock clock;
  AddressProbe probe;
  httpd::Limits limits;
};

// {url, qr}. Stops the running server first, so a failed start leaves none.
Outcome remote_start(Remote& r, std::uint16_t port, const std::string& pin, bool lan, EventSink emit);
// Never fails; the thread has ended and the port is free when it returns.
void remote_stop(Remote& r);
// Stores the view and adds the given thumbnails to those kept.
Outcome remote_publish(Remote& r, std::string show, std::map<std::string, std::string> thumbs);

void add_commands(Dispatcher& d, std::shared_ptr<Remote> r);

}  // namespace trelvix::remote
