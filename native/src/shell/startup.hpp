// Start-up steps of the program that need no window, kept apart so tests can run them.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace trelvix::shell {

// A web-view runtime reads this at view creation; a parent process must not
// be able to slip browser switches into our views through it.
inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
// Our engine opens a remote inspector on the address these name; through it
// any local program could run the page's commands. Kept only when the
// inspector setting or the automation switch asks for an inspector.
inline constexpr const char* kInspectorVars[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};
// The inspector setting: set and not "0" turns the web inspector on.
inline constexpr const char* kInspectorSetting = "TRELVIX_DEVTOOLS";
bool inspector_setting(const char* value);
// Removes the variables above from our own environment (a variable that is
// not set is no error).
Result<bool> remove_inherited_vars(bool keep_inspector);

// Our engine paints pages through GL unless this variable asks for its CPU
// painter. Without a GPU that GL is the software rasteriser, and painting
// through it costs the control window about a third of a frame after every
// layout (a fader moved, a readout's text); the CPU painter does the same for
// next to nothing.
inline constexpr const char* kCpuPaintingVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Sets the variable when `dri` holds no GPU render node (renderD*) and the
// variable is not set already (an operator's own value is kept); true when
// it set it.
Result<bool> paint_on_cpu_without_gpu(const std::filesystem::path& dri = "/dev/dri");

// 16 bytes from the system's random source as 32 lower-case hex digits.
Result<std::string> make_invoke_key();

// What the window-event listener hears about; only one pair ends the program.
enum class WindowEvent { Created, CloseRequested, Destroyed, Focused };
bool ends_program(std::string_view label, WindowEvent ev);

// The one switch the program knows; every other argument is ignored.
struct Switches {
  bool automation = false;
};
Switches read_switches(int argc, char** argv);

// Runs fn on a new thread named `name` with an 8 MiB stack and waits for it.
inline constexpr std::size_t kContextStack = 8u * 1024u * 1024u;
Result<bool> run_on_big_stack(const char* name, const std::function<void()>& fn);

}  // namespace trelvix::shell
