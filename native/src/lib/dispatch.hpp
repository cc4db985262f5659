// The one command dispatcher: finds a command by exact name, takes its
// arguments by key in table order and settles the call exactly once.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.hpp"

namespace trelvix {

class TaskRuntime;

// Sends an event to every window. Safe from any thread; never blocks the caller.
using EventSink = std::function<void(const std::string& name, Json payload)>;

// Called once every window's page has run its listeners of an event (or the
// event could not reach them), so that a source faster than the pages can
// hold back instead of burying them. Any thread.
using Taken = std::function<void()>;
// An event sink that also reports when the event has been taken.
using PacedSink = std::function<void(const std::string& name, Json payload, Taken taken)>;

// Event names: letters, digits and "-", "/", ":", "_" only.
bool valid_event_name(std::string_view name);

using Bytes = std::vector<std::uint8_t>;

struct Call {
  std::string name;
  std::variant<Json, Bytes> payload = Json::object();  // named arguments, or a raw byte body
  std::map<std::string, std::string> headers;          // header names in lower case
  EventSink emit;                                      // reaches the shell of the calling window
  PacedSink emit_paced;                                // the same, with word of delivery; may be empty

  bool raw() const { return payload.index() == 1; }
  const Bytes* body() const { return std::get_if<Bytes>(&payload); }
  const Json* args() const { return std::get_if<Json>(&payload); }
  const std::string* header(const std::string& lower_name) const;
};

// Takes the keyed arguments of one call, each with the convention's error text.
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}
  Result<std::string> text(const char* key) const;
  Result<std::uint16_t> u16(const char* key) const;
  Result<std::uint32_t> u32(const char* key) const;
  Result<bool> boolean(const char* key) const;
  Result<std::vector<std::string>> texts(const char* key) const;
  Result<Bytes> bytes(const char* key) const;
  Result<std::map<std::string, std::string>> map(const char* key) const;

 private:
  Result<const Json*> find(const char* key) const;
  Error mismatch(const char* key, const std::string& what) const;
  const Call& call_;
};

// How a JSON value is described in a type-mismatch text, e.g. string "7000".
std::string describe_json(const Json& v);

using Responder = std::function<void(Outcome)>;
using Body = std::function<Outcome(const Call&)>;

struct Command {
  std::string name;
  bool task = false;  // runs on the task runtime instead of inside the call
  Body body;
};

class Dispatcher {
 public:
  explicit Dispatcher(TaskRuntime& tasks) : tasks_(tasks) {}
  void add(Command c);
  bool has(const std::string& name) const { return table_.count(name) != 0; }
  // The runtime whose blocking pool long external work moves to.
  TaskRuntime& tasks() const { return tasks_; }

  // Not handled (false) only when the name is not in the table. Otherwise the
  // responder is called exactly once: now, or later from a task thread.
  bool dispatch(Call call, Responder respond) const;

  static std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

 private:
  TaskRuntime& tasks_;
  std::map<std::string, Command> table_;
};

// Runs a body and turns any escaped exception into an error text, so that a
// service or task thread never ends the process.
Outcome run_guarded(const Body& body, const Call& call);

}  // namespace trelvix
