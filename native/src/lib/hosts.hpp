// Which values of a request's Host header name this machine. A web page that
// reaches one of our servers through a name it controls (a name re-pointed at
// this machine after the page loaded) sends that name as the Host; turning
// such requests away keeps the page from reading or driving the servers.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvix {

// The addresses of this machine's own network interfaces, as text.
using OwnAddresses = std::function<std::vector<std::string>()>;
std::vector<std::string> interface_addresses();

// "name" or "name:port" (brackets kept for an IPv6 literal), the name in lower
// case without a final dot; none for a malformed value.
struct HostPort {
  std::string name;
  std::optional<std::uint16_t> port;
};
std::optional<HostPort> parse_host(std::string_view host);

class HostRule {
 public:
  // Exactly the given names (lower case), at the server's port.
  HostRule(std::uint16_t port, std::vector<std::string> names, OwnAddresses own = nullptr)
      : port_(port), names_(std::move(names)), own_(std::move(own)) {}

  // A server on the loopback address: "127.0.0.1" and "localhost". On the
  // local network also the address shown to the operator, the machine's name
  // alone and with ".local", and any address of its interfaces now (so a
  // changed or second address keeps working).
  static HostRule machine(std::uint16_t port, bool lan, const std::string& announced,
                          OwnAddresses own = interface_addresses);

  // The header's value; the port must be the server's (and may be left out
  // only when that is 80, as browsers do).
  bool allows(std::optional<std::string_view> host) const;

 private:
  std::uint16_t port_;
  std::vector<std::string> names_;
  OwnAddresses own_;  // looked up only for an address that is not among the names
};

}  // namespace trelvix
