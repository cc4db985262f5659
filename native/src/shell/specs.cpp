/*
 * Turns what a page sends into checked plain structs, and desktop data into JSON or plain lists
 * for the page. The parsers begin with the struct's defaults, let `take` overwrite the members
 * that are present, and return at the first error, so the caller gets either a complete struct or
 * a message. Apart from the failure times kept in CrashLog, the functions hold no state between
 * calls.
 */
#include "specs.hpp"

#include "access.hpp"
#include "lib/dispatch.hpp"

namespace trelvix::shell {

namespace {

Error bad(const std::string& key, const std::string& what) { return Error{"`" + key + "` " + what}; }

// Reads an optional member of the expected kind; a wrong kind is an error.
template <class T>
Result<bool> take(const Json& o, const char* key, T& out) {
  auto it = o.find(key);
  // False means absent or null, with `out` untouched, so the caller's default stands; true means
  // `out` was written. Callers therefore test the Result for an error first and its value only
  // where presence matters.
  if (it == o.end() || it->is_null()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return bad(key, "must be true or false");
    out = it->template get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return bad(key, "must be a text");
    out = it->template get<std::string>();
  } else {
    if (!it->is_number()) return bad(key, "must be a number");
    double v = it->template get<double>();
    // Written as a negated range so that NaN fails too. The bound also keeps the cast below within
    // an int.
    if (!(v > -1e6 && v < 1e6)) return bad(key, "is out of range");
    // The cast cuts off the fraction, so half is added away from zero first: 2.5 gives 3, -2.5
    // gives -3 and 0.4 gives 0.
    out = static_cast<T>(v < 0 ? v - 0.5 : v + 0.5);
  }
  return true;
}

}  // namespace

Result<WindowSpec> window_spec(const Json& opts) {
  if (!opts.is_object()) return Error{"window options must be an object"};
  WindowSpec w;
  if (auto r = take(opts, "label", w.label); !r) return Error{r.error()};
  if (!valid_label(w.label)) return Error{"invalid window label `" + w.label + "`"};
  std::string page = "index.html";
  if (auto r = take(opts, "url", page); !r) return Error{r.error()};
  auto url = page_url(page);
  if (!url) return Error{"only pages of the program can open in its windows: " + page};
  w.url = *url;
  bool titled = false;
  if (auto r = take(opts, "title", w.title); !r) return Error{r.error()};
  else titled = *r;
  // Only an absent or null title falls back to the title rule; an empty text sent by the page is
  // kept.
  if (!titled) w.title = window_title(w.label);
  int x = 0, y = 0;
  auto hx = take(opts, "x", x), hy = take(opts, "y", y);
  if (!hx) return Error{hx.error()};
  if (!hy) return Error{hy.error()};
  // One coordinate alone is refused, so w.x and w.y are either both set or both empty; open_window
  // centres the window when they are empty.
  if (*hx != *hy) return Error{"`x` and `y` go together"};
  if (*hx) w.x = x, w.y = y;
  for (auto [key, field] : {std::pair{"width", &w.width}, std::pair{"height", &w.height}}) {
    auto r = take(opts, key, *field);
    if (!r) return Error{r.error()};
    // Tested after rounding: 0.5 has become 1 and passes, 0.4 has become 0 and is refused.
    if (*field < 1) return bad(key, "must be at least 1");
  }
  for (auto [key, field] : {std::pair{"decorations", &w.decorations}, std::pair{"focus", &w.focus},
                            std::pair{"alwaysOnTop", &w.always_on_top}, std::pair{"resizable", &w.resizable}}) {
    auto r = take(opts, key, *field);
    if (!r) return Error{r.error()};
  }
  return w;
}

Result<DialogSpec> dialog_spec(const Json& opts) {
  DialogSpec d;
  // Null stands for a dialog with all defaults, whereas window_spec refuses it.
  if (opts.is_null()) return d;
  if (!opts.is_object()) return Error{"dialog options must be an object"};
  for (auto [key, field] : {std::pair{"title", &d.title}, std::pair{"defaultPath", &d.default_path}}) {
    auto r = take(opts, key, *field);
    if (!r) return Error{r.error()};
  }
  for (auto [key, field] : {std::pair{"multiple", &d.multiple}, std::pair{"directory", &d.directory}}) {
    auto r = take(opts, key, *field);
    if (!r) return Error{r.error()};
  }
  auto it = opts.find("filters");
  if (it != opts.end() && !it->is_null()) {
    if (!it->is_array()) return bad("filters", "must be a list");
    for (const auto& f : *it) {
      FileFilter ff;
      if (!f.is_object()) return bad("filters", "must hold objects {name, extensions}");
      if (auto r = take(f, "name", ff.name); !r) return Error{r.error()};
      auto ex = f.find("extensions");
      // Unlike the name, the list is required, though it may be empty.
      if (ex == f.end() || !ex->is_array()) return bad("extensions", "must be a list of texts");
      for (const auto& e : *ex) {
        if (!e.is_string()) return bad("extensions", "must be a list of texts");
        // Leading dots go, since filter_patterns adds its own: ".mp4" becomes "mp4", "tar.gz"
        // keeps its inner dot, and "." ends up empty and is dropped.
        auto s = e.get<std::string>();
        while (!s.empty() && s.front() == '.') s.erase(0, 1);
        if (!s.empty()) ff.extensions.push_back(s);
      }
      d.filters.push_back(std::move(ff));
    }
  }
  return d;
}

std::vector<std::string> filter_patterns(const FileFilter& f) {
  std::vector<std::string> out;
  for (const auto& e : f.extensions) {
    // "*.*" would miss names without a dot, so the wildcard stays bare.
    if (e == "*") {
      out.push_back("*");
      continue;
    }
    std::string p = "*.";
    for (char c : e) {
      // Only ASCII letters have two cases here, 32 apart; other bytes give lower == upper and are
      // copied as they are. "7z" becomes "*.7[zZ]".
      const char lower = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
      const char upper = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
      if (lower == upper)
        p += c;
      else
        p += std::string("[") + lower + upper + "]";
    }
    out.push_back(std::move(p));
  }
  return out;
}

Json chosen_paths(const std::vector<std::string>& paths, bool multiple) {
  // Tested before `multiple`, so a cancelled dialog gives null there too and not an empty list.
  if (paths.empty()) return nullptr;
  if (!multiple) return paths.front();
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  return list;
}

Json monitor_record(const char* name, int x, int y, int width, int height, int scale) {
  // Position and size are both multiplied by the scale, so it must not be zero: at scale 2, a 960
  // x 540 monitor at x 960 is reported as 1920 x 1080 at x 1920.
  if (scale < 1) scale = 1;
  return Json{{"name", name ? name : ""},
              {"position", {{"x", x * scale}, {"y", y * scale}}},
              {"size", {{"width", width * scale}, {"height", height * scale}}},
              {"scaleFactor", scale}};
}

std::vector<std::string> file_uris(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    auto nl = list.find('\n');
    // Without a newline `nl` is npos and substr takes the rest, so an unterminated last line still
    // counts.
    auto line = list.substr(0, nl);
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 7) == "file://") out.emplace_back(line);
  }
  return out;
}

Result<EventSpec> event_spec(const Json& body) {
  if (!body.is_object()) return Error{"event must be an object {event, payload}"};
  auto it = body.find("event");
  if (it == body.end() || !it->is_string()) return Error{"event name missing"};
  EventSpec e{it->get<std::string>(), nullptr};
  if (!valid_event_name(e.name))
    return Error{"invalid event name `" + e.name + "`: use letters, digits and - / : _ only"};
  // An absent payload stays null, the value set above.
  auto p = body.find("payload");
  if (p != body.end()) e.payload = *p;
  return e;
}

// Failures at 0, 20 and 40 s answer true, true, false. One at 61 s drops the first but still
// counts three, so it answers false too: refused failures are recorded as well. `now` must come
// from the same clock on each call.
bool CrashLog::reload_after(long long now) {
  std::erase_if(times, [now](long long t) { return now - t >= kWindowUs; });
  times.push_back(now);
  return times.size() < kLimit;
}

}  // namespace trelvix::shell
