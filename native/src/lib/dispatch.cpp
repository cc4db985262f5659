/*
 * Settles named calls: the dispatcher looks a command up in its table, runs its body directly or
 * as a spawned task, and passes the outcome to the responder. Bodies read their arguments through
 * the keyed getters, which share one path: find the value in the call's JSON object, check its
 * type, then copy it out or return an error naming both key and command. Exceptions that escape a
 * body become failed outcomes on both routes. Commands have to be added before a call can find
 * them.
 */
#include "dispatch.hpp"

#include <cmath>
#include <exception>
#include <limits>

#include "tasks.hpp"

namespace trelvix {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

const std::string* Call::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? nullptr : &it->second;
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error Args::mismatch(const char* key, const std::string& what) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + what};
}

// The pointer returned leads into the call's own payload, so it is good only while that call
// lives. A key that is present with a JSON null counts as found and fails later in the getter as a
// wrong type, not as a missing key.
Result<const Json*> Args::find(const char* key) const {
  const std::string k(key);
  // Has to come first: for a byte payload args() gives a null pointer, which the lines below would
  // dereference.
  if (call_.raw())
    return mismatch(key, "command " + call_.name + " expected a value for key " + k +
                             " but the IPC call used a bytes payload");
  const Json* obj = call_.args();
  if (obj->is_object()) {
    auto it = obj->find(k);
    if (it != obj->end()) return &*it;
  }
  return mismatch(key, "command " + call_.name + " missing required key " + k);
}

namespace {

template <class U>
Result<U> unsigned_of(const Json& v, const char* type_name, const std::function<Error(const std::string&)>& err) {
  if (v.is_number_integer()) {  // signed or unsigned storage, depending on how it was built
    // The sign is checked before the unsigned read below; read as unsigned, -1 would wrap to a
    // huge number and the error would rest on luck of range.
    bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (!negative && v.get<std::uint64_t>() <= std::numeric_limits<U>::max())
      return static_cast<U>(v.get<std::uint64_t>());
    return err("invalid value: integer `" + v.dump() + "`, expected " + type_name);
  }
  return err("invalid type: " + describe_json(v) + ", expected " + type_name);
}

}  // namespace

Result<std::string> Args::text(const char* key) const {
  auto v = find(key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_string()) return mismatch(key, "invalid type: " + describe_json(**v) + ", expected a string");
  return (*v)->get<std::string>();
}

Result<std::uint16_t> Args::u16(const char* key) const {
  auto v = find(key);
  if (!v) return Error{v.error()};
  return unsigned_of<std::uint16_t>(**v, "u16", [&](const std::string& w) { return mismatch(key, w); });
}

Result<std::uint32_t> Args::u32(const char* key) const {
  auto v = find(key);
  if (!v) return Error{v.error()};
  return unsigned_of<std::uint32_t>(**v, "u32", [&](const std::string& w) { return mismatch(key, w); });
}

Result<bool> Args::boolean(const char* key) const {
  auto v = find(key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_boolean()) return mismatch(key, "invalid type: " + describe_json(**v) + ", expected a boolean");
  return (*v)->get<bool>();
}

Result<std::vector<std::string>> Args::texts(const char* key) const {
  auto v = find(key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_array()) return mismatch(key, "invalid type: " + describe_json(**v) + ", expected a sequence");
  std::vector<std::string> out;
  for (const auto& e : **v) {
    if (!e.is_string()) return mismatch(key, "invalid type: " + describe_json(e) + ", expected a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// One bad element fails the whole array, and the error names the key but not the position: [1,
// 256] gives "invalid value: integer `256`, expected u8". An empty array gives empty bytes.
Result<Bytes> Args::bytes(const char* key) const {
  auto v = find(key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_array()) return mismatch(key, "invalid type: " + describe_json(**v) + ", expected a sequence");
  Bytes out;
  out.reserve((*v)->size());
  for (const auto& e : **v) {
    auto b = unsigned_of<std::uint8_t>(e, "u8", [&](const std::string& w) { return mismatch(key, w); });
    if (!b) return Error{b.error()};
    out.push_back(*b);
  }
  return out;
}

Result<std::map<std::string, std::string>> Args::map(const char* key) const {
  auto v = find(key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_object()) return mismatch(key, "invalid type: " + describe_json(**v) + ", expected a map");
  std::map<std::string, std::string> out;
  for (auto it = (*v)->begin(); it != (*v)->end(); ++it) {
    if (!it.value().is_string())
      return mismatch(key, "invalid type: " + describe_json(it.value()) + ", expected a string");
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

// An empty body is covered too, since calling an empty std::function throws
// std::bad_function_call, which derives from std::exception.
Outcome run_guarded(const Body& body, const Call& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("error interno");
  }
}

void Dispatcher::add(Command c) {
  auto name = c.name;
  // A later command with the same name replaces the earlier one.
  table_[name] = std::move(c);
}

bool Dispatcher::dispatch(Call call, Responder respond) const {
  auto it = table_.find(call.name);
  if (it == table_.end()) return false;
  const Command& cmd = it->second;
  if (!cmd.task) {
    respond(run_guarded(cmd.body, call));
    return true;
  }
  // The task owns a copy of the body and the moved call and responder, because it can outlive this
  // function's parameters. The name lookup above must stay ahead of the move.
  tasks_.spawn([body = cmd.body, call = std::move(call), respond = std::move(respond)]() {
    respond(run_guarded(body, call));
  });
  return true;
}

}  // namespace trelvix
