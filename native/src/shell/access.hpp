// Who may call what through the app scheme, and what a window is called.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace trelvix::shell {

// Every page of the program lives on this one origin.
inline constexpr std::string_view kScheme = "trelvix";
inline constexpr std::string_view kOrigin = "trelvix://app";
inline constexpr std::string_view kBase = "trelvix://app/";

// The invoke key travels in this request header; page headers of raw-body
// calls are named in the second one so the shell forwards only those.
inline constexpr const char* kKeyHeader = "x-trelvix-key";
inline constexpr const char* kHeadersHeader = "x-trelvix-headers";
inline constexpr const char* kBodyHeader = "x-trelvix-body";  // "json" or "raw"

// Comparison in constant time, so a page cannot guess the key byte by byte.
bool key_matches(std::string_view given, std::string_view key);
// Calls are taken only from documents of our own origin. The engine marks every
// cross-origin request with an Origin header ("null" for opaque origins) and
// leaves it out of same-origin ones, so a missing header means our own.
bool own_origin(const std::string* origin_header);
bool call_allowed(const std::string* key_header, const std::string* origin_header, std::string_view key);

// Windows allowed to use the shell's windows, dialogs and events:
// main, monitor, output, output-* and stage. Exact, case-sensitive.
bool label_permitted(std::string_view label);
// Window labels use the same characters as event names.
bool valid_label(std::string_view label);
// Title of a window opened at run time when the page gives none.
std::string window_title(std::string_view label);

// Only our own origin may be shown in our windows.
bool navigation_allowed(std::string_view uri);
// Turns a page given to a new window ("stage.html", "/identify.html?n=3" or a
// full URL of our origin) into the URL to load; nothing for anything else.
std::optional<std::string> page_url(std::string_view page);

// What a request on the app scheme asks for.
struct Route {
  enum Kind { Asset, Command, Shell, Refused } kind = Refused;
  std::string name;  // command name, shell operation, or asset path
};
Route route_of(std::string_view method, std::string_view path);

// The path of an app-scheme URL without its query or fragment ("/" at least).
std::string request_path(std::string_view uri);

// JSON from pages (command arguments, event payloads) is copied and written out
// by recursive code; text nested deeper than this is refused before parsing.
inline constexpr std::size_t kMaxNesting = 512;
bool nested_too_deep(std::string_view json_text);

}  // namespace trelvix::shell
