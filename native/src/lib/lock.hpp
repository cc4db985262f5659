// A mutex-guarded value that becomes poisoned when an exception escapes while
// it is held, so later callers learn that the record may be half-changed.
#pragma once
#include <exception>
#include <mutex>
#include <utility>

#include "result.hpp"

namespace trelvix {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
 public:
  template <class... A>
  explicit Poisonable(A&&... a) : value_(std::forward<A>(a)...) {}

  class Guard {
   public:
    Guard(Poisonable& p) : p_(&p), lk_(p.m_), uncaught_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept : p_(o.p_), lk_(std::move(o.lk_)), uncaught_(o.uncaught_) { o.p_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (p_ && lk_.owns_lock() && std::uncaught_exceptions() > uncaught_) p_->poisoned_ = true;
    }
    T& operator*() { return p_->value_; }
    T* operator->() { return &p_->value_; }

   private:
    Poisonable* p_;
    std::unique_lock<std::mutex> lk_;
    int uncaught_;
  };

  // The lock, or the poisoned-lock text when an earlier holder failed inside.
  Result<Guard> lock() {
    Guard g(*this);
    if (poisoned_) return Error{kPoisonedLock};
    return Result<Guard>(std::move(g));
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex m_;
  bool poisoned_ = false;  // written and read only with m_ held
  T value_;
};

}  // namespace trelvix
