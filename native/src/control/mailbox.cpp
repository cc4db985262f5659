#include "mailbox.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "control/events.hpp"

namespace trelvix::control {

namespace {

// A value that a later one may replace: a number other than 0.
bool level_like(const Json& v) { return v.is_number() && v.get<double>() != 0; }

}  // namespace

void Mailbox::append(Entry e) {
  if (queue_.size() >= cap_ && !queue_.empty()) {
    const Entry& oldest = queue_.front();
    auto it = latest_.find(oldest.key);
    if (it != latest_.end() && it->second == queue_.begin()) latest_.erase(it);
    queue_.pop_front();
    ++dropped_;
  }
  std::string key = e.key;
  queue_.push_back(std::move(e));
  if (!key.empty()) latest_[key] = std::prev(queue_.end());
}

void Mailbox::post_osc(OscItem item) {
  std::string key = "o" + item.addr;
  auto it = latest_.find(key);
  if (it != latest_.end() && level_like(it->second->osc->value) && level_like(item.value)) {
    it->second->osc->value = std::move(item.value);
    it->second->osc->at = item.at;
    ++dropped_;
    return;
  }
  Entry e;
  e.key = std::move(key);
  e.osc = std::move(item);
  append(std::move(e));
}

void Mailbox::post_dmx(std::uint16_t universe, const DmxChanges& changes) {
  if (changes.empty()) return;
  std::string key = "d" + std::to_string(universe);
  auto it = latest_.find(key);
  if (it != latest_.end()) {
    for (auto [channel, level] : changes) it->second->dmx[channel] = level;
    ++dropped_;
    return;
  }
  Entry e;
  e.key = std::move(key);
  e.universe = universe;
  for (auto [channel, level] : changes) e.dmx[channel] = level;
  append(std::move(e));
}

std::optional<Json> Mailbox::take() {
  if (queue_.empty()) return std::nullopt;
  Entry e = std::move(queue_.front());
  auto it = latest_.find(e.key);
  if (it != latest_.end() && it->second == queue_.begin()) latest_.erase(it);
  queue_.pop_front();
  Json payload;
  if (e.osc) {
    payload = osc_payload(*e.osc);
  } else {
    DmxChanges changes(e.dmx.begin(), e.dmx.end());  // channel order
    payload = dmx_payload(e.universe, changes);
  }
  if (dropped_) payload["dropped"] = dropped_;
  return payload;
}

void Pump::post_osc(OscItem item) {
  {
    std::lock_guard l(m_);
    box_.post_osc(std::move(item));
  }
  flush();
}

void Pump::post_dmx(std::uint16_t universe, const DmxChanges& changes) {
  {
    std::lock_guard l(m_);
    box_.post_dmx(universe, changes);
  }
  flush();
}

void Pump::tick() { flush(); }

std::uint64_t Pump::dropped() {
  std::lock_guard l(m_);
  return box_.dropped();
}

std::size_t Pump::waiting() {
  std::lock_guard l(m_);
  return box_.size();
}

// What waits goes on once half the window is free, so a page that takes
// events by the thousand gets them in a few large batches, not one by one.
void Pump::taken(std::uint64_t generation, std::size_t count) {
  {
    std::lock_guard l(m_);
    if (generation != generation_ || in_flight_ == 0) return;  // written off as lost already
    in_flight_ -= std::min(count, in_flight_);
    last_answer_ = std::chrono::steady_clock::now();
    if (in_flight_ > window_ / 2) return;
  }
  flush();
}

// One thread at a time sends, so events leave in mailbox order; a caller that
// finds another sending leaves the work to it (which looks again before it stops).
void Pump::flush() {
  std::unique_lock l(m_);
  if (flushing_) return;
  flushing_ = true;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (in_flight_ >= window_ && now - last_answer_ > kLost) {
      ++generation_;
      in_flight_ = 0;
      last_answer_ = now;
    }
    std::vector<Json> batch;
    while (in_flight_ < window_) {
      auto p = box_.take();
      if (!p) break;
      batch.push_back(std::move(*p));
      ++in_flight_;
    }
    if (batch.empty()) break;
    if (in_flight_ == batch.size()) last_answer_ = now;  // the wait for answers starts now
    const std::uint64_t generation = generation_;
    l.unlock();
    // The batch's places in the window come free together, once its last
    // event is answered: a page takes a whole batch in one go, and one lock
    // per batch instead of one per event keeps the thread that answers (the
    // windows' own) from queueing behind a receiver that posts all the time.
    struct Left {
      std::weak_ptr<Pump> pump;
      std::uint64_t generation;
      std::size_t count;
      std::atomic<std::size_t> left;
      void one() {
        if (left.fetch_sub(1) != 1) return;
        if (auto self = pump.lock()) self->taken(generation, count);
      }
    };
    auto left = std::make_shared<Left>(weak_from_this(), generation, batch.size(), batch.size());
    for (auto& payload : batch) {
      bool sent = false;
      try {
        sink_(event_, std::move(payload), [left] { left->one(); });
        sent = true;
      } catch (...) {
      }
      if (!sent) left->one();  // never on its way: its place is as good as answered
    }
    l.lock();
  }
  flushing_ = false;
}

PacedSink paced_sink_of(const EventSink& emit, const PacedSink& paced) {
  if (paced) return paced;
  return [emit](const std::string& name, Json payload, Taken taken) {
    send_event(emit, name, std::move(payload));
    taken();
  };
}

}  // namespace trelvix::control
