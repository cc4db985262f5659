// Values that carry either a result or the operator-facing error text.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

namespace trelvix {

// Field order of records matters to callers, so every result is ordered.
using Json = nlohmann::ordered_json;

struct Error {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

// What a command settles its call with: a JSON value (null for none) or a text.
using Outcome = Result<Json>;

inline Outcome fail(std::string text) { return Error{std::move(text)}; }
inline Outcome done() { return Json(nullptr); }

}  // namespace trelvix
