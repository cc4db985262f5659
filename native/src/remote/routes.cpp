/*
 * Turns one request into an answer and, for an accepted command, the command itself, which is
 * handed back for the caller to emit. decide works through its gates in a fixed order: the page is
 * open to anyone, then come lock-out and budget, then the PIN, and only past these the state, the
 * thumbnails and the commands.
 */
#include "routes.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "lib/textfile.hpp"

namespace trelvix::remote {

using httpd::http::status;
using httpd::http::verb;

namespace {

bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/')) return false;
  return true;
}

// The body as the route sees it: read only for a short, well-formed text.
std::string_view body_of(const httpd::Request& req) {
  const std::string& b = req.body();
  // An empty view stands for any unusable body; parse_command refuses it, so the phone gets a 400.
  if (req.method() == verb::get || b.size() > kMaxCommandBytes || !valid_utf8(b.data(), b.size())) return {};
  return b;
}

}  // namespace

std::optional<RemoteCommand> parse_command(std::string_view body) {
  if (body.empty() || body.size() > kMaxCommandBytes || !valid_utf8(body.data(), body.size())) return std::nullopt;
  using json = nlohmann::json;
  int ids = 0, vs = 0;  // members of the outer object; a repeated one makes the command invalid
  // The parsed object keeps a single member per name, so repeats show only here:
  // {"id":"a","id":"b","v":1} makes ids 2 and is refused.
  json::parser_callback_t count = [&](int depth, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (parsed == "id") ++ids;
      else if (parsed == "v") ++vs;
    }
    return true;
  };
  // With exceptions off, malformed text yields a discarded value, neither object nor array, and
  // ends in nullopt below.
  json j = json::parse(body.begin(), body.end(), count, false);
  const json* id = nullptr;
  const json* v = nullptr;
  if (j.is_object() && ids == 1 && vs == 1) {
    id = &j["id"];
    v = &j["v"];
  } else if (j.is_array() && j.size() == 2) {
    id = &j[0];
    v = &j[1];
  } else {
    return std::nullopt;
  }
  if (!id->is_string() || !v->is_number()) return std::nullopt;
  RemoteCommand c{id->get<std::string>(), v->get<double>()};
  if (!valid_id(c.id) || !std::isfinite(c.v) || c.v < 0 || c.v > 1) return std::nullopt;
  return c;
}

Decision decide(const httpd::Request& req, const std::string& client, RemoteShared& rec, Instant now,
                std::string_view page) {
  const auto path = httpd::path_of(req);
  const bool get = req.method() == verb::get;
  if (get && path == "/") return {httpd::answer(status::ok, "text/html; charset=utf-8", std::string(page)), {}};
  // Checked before the PIN, so a locked-out client gets 429 even with the right one, and these
  // refusals add no strike.
  if (rec.guard.locked(client, now) || rec.guard.turned_away(client, now))
    return {httpd::text(status::too_many_requests, "Demasiados intentos. Espera un minuto."), {}};
  auto pin = httpd::first_header(req, "X-Pin");
  // A missing header counts as a wrong PIN, and so does any request that gets here while no PIN is
  // set.
  if (rec.pin.empty() || !pin || *pin != rec.pin) {
    rec.guard.failed(client, now);
    return {httpd::text(status::unauthorized, "PIN incorrecto"), {}};
  }
  rec.guard.passed(client);
  if (get && path == "/state") return {httpd::answer(status::ok, "application/json", rec.state), {}};
  constexpr std::string_view thumb = "/thumb/";
  if (get && path.substr(0, thumb.size()) == thumb) {
    const std::string* data = rec.thumbs.find(std::string(path.substr(thumb.size())));
    if (!data) return {httpd::text(status::not_found), {}};
    return {httpd::text(status::ok, *data), {}};
  }
  if (!get && path == "/cmd") {
    auto cmd = parse_command(body_of(req));
    if (!cmd) return {httpd::text(status::bad_request, "orden no válida"), {}};
    return {httpd::text(status::ok, "ok"), std::move(cmd)};
  }
  return {httpd::text(status::not_found), {}};
}

}  // namespace trelvix::remote
