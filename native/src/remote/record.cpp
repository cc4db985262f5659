#include "record.hpp"

#include <nlohmann/json.hpp>

namespace trelvix::remote {

bool PinGuard::locked(const std::string& client, Instant now) const {
  auto it = clients_.find(client);
  return it != clients_.end() && it->second.locked_until && now < *it->second.locked_until;
}

std::uint32_t PinGuard::failures(const std::string& client) const {
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.failures;
}

void PinGuard::failed(const std::string& client, Instant now) {
  if (!clients_.count(client)) make_room(now);
  Strikes& s = clients_[client];
  if (++s.failures >= kStrikes) {
    s.failures = 0;
    s.locked_until = now + kLockOut;
  }
}

// Called only for a client that is not locked out, so nothing of it needs keeping.
void PinGuard::passed(const std::string& client) { clients_.erase(client); }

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

std::set<std::string> clip_ids(std::string_view view) {
  std::set<std::string> ids;
  auto j = nlohmann::json::parse(view.begin(), view.end(), nullptr, false);
  if (!j.is_object()) return ids;
  auto layers = j.find("layers");
  if (layers == j.end() || !layers->is_array()) return ids;
  for (const auto& layer : *layers) {
    if (!layer.is_object()) continue;
    auto clips = layer.find("clips");
    if (clips == layer.end() || !clips->is_array()) continue;
    for (const auto& clip : *clips) {
      if (!clip.is_object()) continue;
      auto id = clip.find("id");
      if (id != clip.end() && id->is_string()) ids.insert(id->get<std::string>());
    }
  }
  return ids;
}

}  // namespace trelvix::remote
