// What the phone-remote server answers: a function of the request, the
// client's address, the shared record and the time; no socket involved.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "httpd/answer.hpp"
#include "remote/record.hpp"

namespace trelvix::remote {

struct RemoteCommand {
  std::string id;  // a control id
  double v = 0;    // 0..1
};

inline constexpr std::size_t kMaxCommandBytes = 512;

// A /cmd body: {"id": text, "v": number} (each once, other members ignored)
// or [id, v], then only white space; id 1-40 of a-z, 0-9 and "/", v finite in 0..1.
std::optional<RemoteCommand> parse_command(std::string_view body);

struct Decision {
  httpd::Answer answer;
  std::optional<RemoteCommand> command;  // to be emitted once the record is released
};

// Decides one request; counts PIN failures and lock-outs in the record.
Decision decide(const httpd::Request& req, const std::string& client, RemoteShared& rec, Instant now,
                std::string_view page);

}  // namespace trelvix::remote
