// The shell operations' arguments and answers as plain values, so their
// parsing and arithmetic are tested without a display.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace trelvix::shell {

// A window opened at run time. Sizes and positions in logical pixels.
struct WindowSpec {
  std::string label;
  std::string url;    // full URL on our origin
  std::string title;  // the page's, or the title rule's
  std::optional<int> x, y;
  int width = 800, height = 600;
  bool decorations = true;
  bool focus = true;
  bool always_on_top = false;
  bool resizable = true;
};
Result<WindowSpec> window_spec(const Json& opts);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};
struct DialogSpec {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder, a file name, or both joined
};
Result<DialogSpec> dialog_spec(const Json& opts);
// Glob patterns of one filter, matching the extension in any letter case
// ("mp4" -> "*.[mM][pP]4").
std::vector<std::string> filter_patterns(const FileFilter& f);
// What the page receives from an open dialog: null when cancelled, a list when
// several may be chosen, else the one path.
Json chosen_paths(const std::vector<std::string>& paths, bool multiple);

// A monitor in physical pixels of the desktop, from GDK's logical geometry.
Json monitor_record(const char* name, int x, int y, int width, int height, int scale);

// Lines of a text/uri-list that name local files ("file://..."), comments and
// blank lines dropped.
std::vector<std::string> file_uris(std::string_view uri_list);

// The label and event name of a targeted shell event.
struct EventSpec {
  std::string name;
  Json payload;
};
Result<EventSpec> event_spec(const Json& body);

// A page's web process that ends by itself is loaded again, but not for ever:
// a page that keeps failing would flash and reload in front of the audience.
struct CrashLog {
  static constexpr long long kWindowUs = 60'000'000;  // one minute, monotonic microseconds
  static constexpr std::size_t kLimit = 3;            // the third failure in that minute stays
  std::vector<long long> times;
  // Records a failure at `now`; true when the page should be loaded again.
  bool reload_after(long long now);
};

}  // namespace trelvix::shell
