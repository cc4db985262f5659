/*
 * Assembles the start-up context: main window, page script and asset lookup; identity and minimum
 * size keep their defaults.
 */
#include "app.hpp"
#include "page_js.hpp"

namespace trelvix::shell {

AppContext build_context() {
  AppContext c;
  c.main.label = "main";
  c.main.url = "trelvix://app/index.html";
  c.main.title = "Trelvix";
  c.main.width = 1440;
  c.main.height = 900;
  c.page_script = kPageScript;
  c.assets = [](std::string_view path) { return assets::resolve(path); };
  return c;
}

}  // namespace trelvix::shell
