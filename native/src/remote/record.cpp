/*
 * Counts wrong PINs per client and for the whole server, and keeps thumbnails within a byte limit
 * by dropping the least recently used. Nothing here locks or reads a clock: callers pass the time
 * in and must serialise access, since even a lookup in the thumbnails changes state. Callers of
 * PinGuard ask locked and turned_away first, then report failed or passed.
 */
#include "record.hpp"

#include <algorithm>

namespace trelvix::remote {

// The refill is worked out on reading, not by a timer: from an empty budget, 2 seconds give 2 / 60
// * 30 = 1, enough for turned_away to let unknown clients try again.
double PinGuard::budget_at(Instant now) const {
  if (!budget_time_ || now <= *budget_time_) return budget_;
  const double refill = std::chrono::duration<double>(now - *budget_time_).count() /
                        std::chrono::duration<double>(kBudgetSpan).count() * kBudget;
  return std::min<double>(kBudget, budget_ + refill);
}

bool PinGuard::turned_away(const std::string& client, Instant now) const {
  return budget_at(now) < 1 && !trusted_.count(client);
}

void PinGuard::clear() {
  clients_.clear();
  trusted_.clear();
  budget_ = kBudget;
  budget_time_.reset();
}

bool PinGuard::locked(const std::string& client, Instant now) const {
  auto it = clients_.find(client);
  return it != clients_.end() && it->second.locked_until && now < *it->second.locked_until;
}

std::uint32_t PinGuard::failures(const std::string& client) const {
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.failures;
}

void PinGuard::failed(const std::string& client, Instant now) {
  // The refill so far is settled into budget_ before the time moves on; changing only one of the
  // two would lose it or count it twice.
  budget_ = std::max(0.0, budget_at(now) - 1);
  budget_time_ = now;
  if (!clients_.count(client)) make_room(now);
  Strikes& s = clients_[client];
  if (++s.failures >= kStrikes) {
    // Back to zero as the lock is set, so the client gets eight fresh attempts once the minute is
    // over.
    s.failures = 0;
    s.locked_until = now + kLockOut;
  }
}

// Called only for a client that is not locked out, so nothing of it needs keeping.
void PinGuard::passed(const std::string& client) {
  clients_.erase(client);
  auto it = trusted_.find(client);
  if (it == trusted_.end() && trusted_.size() >= kMaxTrusted) {
    auto oldest = std::min_element(trusted_.begin(), trusted_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    trusted_.erase(oldest);
  }
  trusted_[client] = ++trust_seq_;
}

void PinGuard::make_room(Instant now) {
  if (clients_.size() < kMaxClients) return;
  for (auto it = clients_.begin(); it != clients_.end();) {
    bool spent = !it->second.locked_until || now >= *it->second.locked_until;
    it = (spent && it->second.failures == 0) ? clients_.erase(it) : std::next(it);
  }
  if (clients_.size() < kMaxClients) return;
  // Still full: forget the client closest to a clean slate, never a locked one.
  auto victim = clients_.end();
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->second.locked_until && now < *it->second.locked_until) continue;
    if (victim == clients_.end() || it->second.failures < victim->second.failures) victim = it;
  }
  if (victim != clients_.end()) clients_.erase(victim);
}

void Thumbs::touch(std::map<std::string, Item>::iterator it) {
  // Zero marks an item not yet in by_use_; stamps start at 1 and do not repeat, so each item keeps
  // exactly one entry there.
  if (it->second.used) by_use_.erase(it->second.used);
  it->second.used = ++clock_;
  by_use_.emplace(it->second.used, it->first);
}

void Thumbs::put(const std::string& id, std::string data) {
  auto [it, fresh] = items_.try_emplace(id);
  if (!fresh) bytes_ -= it->first.size() + it->second.data.size();
  bytes_ += id.size() + data.size();
  it->second.data = std::move(data);
  touch(it);
  // The one just put stays, even alone over the cap: it is what the phone asks for next.
  while (bytes_ > max_bytes_ && items_.size() > 1) {
    // The item just put carries the highest stamp, so it is last in by_use_ and cannot be the
    // victim while another remains.
    auto oldest = by_use_.begin();
    auto victim = items_.find(oldest->second);
    bytes_ -= victim->first.size() + victim->second.data.size();
    items_.erase(victim);
    by_use_.erase(oldest);
  }
}

const std::string* Thumbs::find(const std::string& id) {
  auto it = items_.find(id);
  if (it == items_.end()) return nullptr;
  touch(it);
  return &it->second.data;
}

void Thumbs::clear() {
  items_.clear();
  by_use_.clear();
  bytes_ = 0;
}

}  // namespace trelvix::remote
