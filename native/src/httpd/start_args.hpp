// The arguments both servers' start commands take, in table order:
// `port`, the secret that guards the server (`pin` or `key`) and `lan`.
#pragma once
#include <cstdint>
#include <string>

#include "lib/dispatch.hpp"

namespace trelvix::httpd {

struct StartArgs {
  std::uint16_t port = 0;
  std::string secret;
  bool lan = false;
};

inline Result<StartArgs> start_args(const Call& c, const char* secret_key) {
  Args a(c);
  auto port = a.u16("port");
  if (!port) return Error{port.error()};
  auto secret = a.text(secret_key);
  if (!secret) return Error{secret.error()};
  auto lan = a.boolean("lan");
  if (!lan) return Error{lan.error()};
  return StartArgs{*port, std::move(*secret), *lan};
}

}  // namespace trelvix::httpd
