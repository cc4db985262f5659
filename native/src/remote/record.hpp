// The phone remote's shared record: what the server thread answers from and
// what the commands change.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace trelvix::remote {

using Instant = std::chrono::steady_clock::time_point;

// Wrong PINs, counted per client address: the eighth in a row locks that
// client out for a minute. A right PIN clears only its own client's count, so
// a polling phone cannot reset an attacker's count and an attacker cannot
// lock the phone out.
class PinGuard {
 public:
  static constexpr std::uint32_t kStrikes = 8;
  static constexpr std::chrono::seconds kLockOut{60};
  static constexpr std::size_t kMaxClients = 4096;  // bounds the memory a flood of addresses can take

  bool locked(const std::string& client, Instant now) const;
  void failed(const std::string& client, Instant now);
  void passed(const std::string& client);
  void clear() { clients_.clear(); }
  std::uint32_t failures(const std::string& client) const;

 private:
  struct Strikes {
    std::uint32_t failures = 0;
    std::optional<Instant> locked_until;
  };
  void make_room(Instant now);
  std::map<std::string, Strikes> clients_;
};

struct RemoteShared {
  std::string pin;    // empty: every protected request is refused
  std::string state;  // the published view, answered as it is
  PinGuard guard;
  std::map<std::string, std::string> thumbs;  // clip id -> data: URL
};

// The clip ids of a published view (its layers' clips); none for a text that is not one.
std::set<std::string> clip_ids(std::string_view view);

}  // namespace trelvix::remote
