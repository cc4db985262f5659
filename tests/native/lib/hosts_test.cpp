/*
 * Checks which host and port texts a HostRule accepts for a server on this machine. A rule
 * combines a fixed list of names with an optional function that supplies further addresses, and
 * requires the server's port. The tests cover hand-built rules and those from HostRule::machine,
 * with and without the local network.
 */
#include "lib/hosts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace trelvix;

namespace {

// This machine as the table sees it: named "stage-pc", its interfaces now at
// 192.168.1.20 and 10.0.0.5, and the servers announcing 192.168.1.20.
std::vector<std::string> own() { return {"127.0.0.1", "192.168.1.20", "10.0.0.5"}; }

HostRule lan_rule(std::uint16_t port) {
  return HostRule(port, {"127.0.0.1", "localhost", "192.168.1.20", "stage-pc", "stage-pc.local"}, own);
}

}  // namespace

TEST(HostRule, NamesOfThisMachineAtTheServersPort) {
  struct Row {
    const char* host;
    bool lan, loopback;
  } rows[] = {
      {"127.0.0.1:7777", true, true},
      {"localhost:7777", true, true},
      {"LocalHost:7777", true, true},
      {"localhost.:7777", true, true},
      {"192.168.1.20:7777", true, false},  // announced
      {"10.0.0.5:7777", true, false},      // another interface of this machine
      {"stage-pc:7777", true, false},
      {"Stage-PC.local:7777", true, false},
      // Names a page could have re-pointed at this machine.
      {"evil.test:7777", false, false},
      {"127.0.0.1.evil.test:7777", false, false},
      {"localhost.evil.test:7777", false, false},
      {"stage-pc.local.evil.test:7777", false, false},
      {"192.168.1.21:7777", false, false},  // another machine's address
      {"0.0.0.0:7777", false, false},
      {"127.0.0.2:7777", false, false},
      // The port is the server's.
      {"127.0.0.1", false, false},
      {"127.0.0.1:7778", false, false},
      {"localhost:80", false, false},
      // Malformed.
      {"", false, false},
      {":7777", false, false},
      {"127.0.0.1:", false, false},
      {"127.0.0.1:7777:7777", false, false},
      {"127.0.0.1:77777", false, false},
      {"127.0.0.1:+7777", false, false},
      {"user@127.0.0.1:7777", false, false},
      {"127.0.0.1 :7777", false, false},
      {"[::1]:7777", false, false},  // the servers listen on IPv4 only
      {"[::1:7777", false, false},
  };
  auto lan = lan_rule(7777);
  // With false as second argument the rule knows loopback names only, so the same rows are checked
  // against both rules.
  auto loopback = HostRule::machine(7777, false, "127.0.0.1");
  for (const auto& r : rows) {
    EXPECT_EQ(lan.allows(r.host), r.lan) << r.host;
    EXPECT_EQ(loopback.allows(r.host), r.loopback) << r.host;
  }
  // A request that names no host at all is refused too.
  EXPECT_FALSE(lan.allows(std::nullopt));
}

TEST(HostRule, PortEightyMayBeLeftOut) {
  // 80 is the default port of HTTP, so clients leave it out; 8080 must not pass as a match on its
  // first digits.
  HostRule r(80, {"127.0.0.1"});
  EXPECT_TRUE(r.allows("127.0.0.1"));
  EXPECT_TRUE(r.allows("127.0.0.1:80"));
  EXPECT_FALSE(r.allows("127.0.0.1:8080"));
}

TEST(HostRule, OnTheLocalNetworkTheMachinesOwnNames) {
  char me[256] = {};
  // One byte less than the buffer keeps a final zero even if the name is cut.
  ASSERT_EQ(::gethostname(me, sizeof me - 1), 0);
  std::string name = me;
  auto rule = HostRule::machine(8788, true, "192.0.2.9", [] { return std::vector<std::string>{"198.51.100.4"}; });
  // The .local name uses the part before the first dot: "pc.example" gives "pc.local". Without a
  // dot, find returns npos and substr keeps the whole name.
  for (const std::string& ok : std::vector<std::string>{"192.0.2.9:8788", "198.51.100.4:8788", name + ":8788",
                                name.substr(0, name.find('.')) + ".local:8788", std::string("localhost:8788")})
    EXPECT_TRUE(rule.allows(ok)) << ok;
  EXPECT_FALSE(rule.allows("198.51.100.5:8788"));
  // Loopback only: the local-network names are refused.
  EXPECT_FALSE(HostRule::machine(8788, false, "127.0.0.1").allows(name + ".local:8788"));
}
