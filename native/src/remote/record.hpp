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
// Besides, the whole server takes only kBudget wrong PINs a minute (refilled
// evenly), so changing address does not multiply the guesses: once the budget
// is spent, clients that never gave the right PIN are turned away uncounted,
// while those that did keep working.
class PinGuard {
 public:
  static constexpr std::uint32_t kStrikes = 8;
  static constexpr std::chrono::seconds kLockOut{60};
  static constexpr std::size_t kMaxClients = 4096;  // bounds the memory a flood of addresses can take
  static constexpr std::uint32_t kBudget = 30;      // wrong PINs a minute for the whole server
  static constexpr std::chrono::seconds kBudgetSpan{60};
  static constexpr std::size_t kMaxTrusted = 64;    // clients remembered as having given the right PIN

  bool locked(const std::string& client, Instant now) const;
  // The server's budget of wrong PINs is spent and this client never gave the right one.
  bool turned_away(const std::string& client, Instant now) const;
  void failed(const std::string& client, Instant now);
  void passed(const std::string& client);
  void clear();
  std::uint32_t failures(const std::string& client) const;

 private:
  struct Strikes {
    std::uint32_t failures = 0;
    std::optional<Instant> locked_until;
  };
  void make_room(Instant now);
  double budget_at(Instant now) const;
  std::map<std::string, Strikes> clients_;
  double budget_ = kBudget;  // wrong PINs still allowed, as of budget_time_
  std::optional<Instant> budget_time_;
  std::map<std::string, std::uint64_t> trusted_;  // client -> when it last gave the right PIN (a sequence)
  std::uint64_t trust_seq_ = 0;
};

// Every thumbnail sent for the show, up to a memory cap; past it, the one
// least recently sent or asked for goes first.
class Thumbs {
 public:
  static constexpr std::size_t kMaxBytes = 64u << 20;

  explicit Thumbs(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}
  void put(const std::string& id, std::string data);
  const std::string* find(const std::string& id);  // counts as a use
  void clear();
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Item {
    std::string data;
    std::uint64_t used = 0;
  };
  void touch(std::map<std::string, Item>::iterator it);
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
  std::map<std::string, Item> items_;
  std::map<std::uint64_t, std::string> by_use_;  // oldest use first
};

struct RemoteShared {
  std::string pin;    // empty: every protected request is refused
  std::string state;  // the published view, answered as it is
  PinGuard guard;
  Thumbs thumbs;  // clip id -> data: URL
};

}  // namespace trelvix::remote
