/*
 * Decides whether a Host header names this server. The header is first split into a normalised
 * name and an optional port; the rule then compares the port, the fixed names and, if it has an
 * address source, the current interface addresses. Names on both sides must be in lower case, as
 * the comparison is exact.
 */
#include "hosts.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace trelvix {

namespace {

bool ipv4_literal(const std::string& name) {
  in_addr a{};
  return ::inet_pton(AF_INET, name.c_str(), &a) == 1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> hold(list, ::freeifaddrs);
  for (auto* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must precede the family
    // check.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;  // the servers listen on IPv4 only
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
      out.emplace_back(text);
  }
  return out;
}

// "LocalHost.:8080" gives "localhost" and 8080, while "name:", ":80" and an IPv6 address without
// brackets give none.
std::optional<HostPort> parse_host(std::string_view host) {
  HostPort out;
  std::string_view name = host, port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(0, close + 1);
    auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (!port.empty()) {
    // At most five digits reach stoul, so it cannot throw; 65536 to 99999 are left for the range
    // check.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned long n = std::stoul(std::string(port));
    if (n > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(n);
  }
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  for (unsigned char c : name)
    if (c <= ' ' || c >= 0x7f || c == '/' || c == '@' || c == '\\') return std::nullopt;
  out.name = lower(name);
  return out;
}

HostRule HostRule::machine(std::uint16_t port, bool lan, const std::string& announced, OwnAddresses own) {
  std::vector<std::string> names = {"127.0.0.1", "localhost"};
  if (!lan) return HostRule(port, std::move(names));
  names.push_back(lower(announced));
  // One byte is held back and stays zero, so a truncated name is still terminated. A name of
  // "Box.lan" adds "box.lan" and "box.local".
  char me[256] = {};
  if (::gethostname(me, sizeof me - 1) == 0 && me[0]) {
    std::string name = lower(me);
    names.push_back(name);
    names.push_back(name.substr(0, name.find('.')) + ".local");  // the name the local network's multicast DNS gives it
  }
  return HostRule(port, std::move(names), std::move(own));
}

bool HostRule::allows(std::optional<std::string_view> host) const {
  if (!host) return false;
  auto hp = parse_host(*host);
  if (!hp) return false;
  // A missing port is accepted only when the server's port is 80; a given one must match exactly.
  if (hp->port ? *hp->port != port_ : port_ != 80) return false;
  if (std::find(names_.begin(), names_.end(), hp->name) != names_.end()) return true;
  // Only IPv4 literals reach the interface lookup, so an unknown name is refused without asking
  // for the addresses.
  if (!own_ || !ipv4_literal(hp->name)) return false;
  auto mine = own_();
  return std::find(mine.begin(), mine.end(), hp->name) != mine.end();
}

}  // namespace trelvix
