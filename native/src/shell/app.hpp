// The desktop shell: one web context, the app scheme, the program's windows,
// the event bus and the shell operations pages reach through their page object.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.hpp"
#include "files/fileserver.hpp"
#include "lib/dispatch.hpp"
#include "specs.hpp"
#include "startup.hpp"

namespace trelvix::shell {

struct Identity {
  std::string name = "Trelvix";
  std::string version = "0.20.2";
  std::string identifier = "com.trelvix.app";
  std::string description = "Trelvix: software de visuales en vivo";
};

// Everything the shell is built from; assembled once at start-up.
struct AppContext {
  Identity identity;
  WindowSpec main;  // the one configured window
  int min_width = 1024, min_height = 640;
  std::string page_script;  // the page object, values still to fill in
  std::function<std::optional<assets::Asset>(std::string_view)> assets;
};
AppContext build_context();

using WindowListener = std::function<void(const std::string& label, WindowEvent ev)>;

class Shell {
 public:
  Shell(AppContext ctx, std::string key, Switches sw, const Dispatcher& dispatcher, WindowListener listener);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Builds the web context, the scheme, the file server and the main window.
  Result<bool> build();
  // Runs the event loop until exit() is asked for; returns the exit code.
  int run();
  // Ends the event loop with `code`, or the process when the loop is gone.
  void exit(int code);
  // Native side of the event bus: any thread, never blocks, never runs inline.
  EventSink sink();
  // The same, reporting when every window's page has run the event's listeners.
  PacedSink paced_sink();

  // Exposed for the static GTK callbacks.
  using Reply = std::function<void(Outcome)>;
  struct Window {
    std::string label;
    GtkWidget* win = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    // Opened with `focus: false`: switching it to full screen must leave the
    // keyboard where it is.
    bool takes_focus = true;
    // Full-screen switches waiting for the window manager to carry them out.
    struct FullscreenWait {
      bool on;
      gint64 deadline;  // monotonic microseconds; answered then in any case
      Reply reply;
    };
    std::vector<FullscreenWait> fullscreen_waits;
    // Boxes and file dialogs open over this window; each entry cancels one.
    std::map<GtkWidget*, std::function<void()>> dialogs;
    // A drop from outside the program in progress: where it was let go.
    bool dropping = false;
    int drop_x = 0, drop_y = 0;
    // Asked to close; its page is running its unload handlers.
    bool closing = false;
    // Its page's web process ended by itself: when, and whether its page is
    // being loaded again.
    CrashLog crashes;
    bool reloaded_after_crash = false;
  };

  void handle_request(WebKitURISchemeRequest* req);
  void window_destroyed(Window* w);
  void page_crashed(Window* w, WebKitWebProcessTerminationReason reason);
  void page_loaded(Window* w);
  void close_window(Window* w);
  void destroy_later(Window* w, guint ms);
  void after(Window* w, guint ms, void (*act)(Shell&, Window&));
  // Answers the full-screen switches the window's state now shows, those out
  // of time, or all of them.
  void fullscreen_settled(Window& w, bool all);
  Window* window_labelled(const std::string& label);
  Window* window_of(WebKitWebView* view);
  void deliver(Window& w, const std::string& name, const Json& payload);
  void broadcast(const std::string& name, const Json& payload, const Window* except);
  // Runs `body` in every window with `batch` (a JSON text) as its argument
  // `batch`; `taken` once all have run it.
  void broadcast_taken(const std::string& body, const std::string& batch, Taken taken);
  bool automation() const { return sw_.automation; }
  WebKitWebView* main_view();

 private:
  Result<Window*> open_window(const WindowSpec& spec, bool configured);
  std::string page_script_for(const std::string& label) const;
  void serve_asset(WebKitURISchemeRequest* req, const std::string& path);
  void run_command(WebKitURISchemeRequest* req, Window& caller, const std::string& name);
  void run_shell_op(WebKitURISchemeRequest* req, Window& caller, const std::string& op);
  Reply reply_for(WebKitURISchemeRequest* req);

  // Shell operations (windows.cpp, dialogs.cpp).
  void op_emit(Window& caller, const Json& a, Reply reply);
  void op_window_create(Window& caller, const Json& a, Reply reply);
  void op_window_exists(Window& caller, const Json& a, Reply reply);
  void op_window_close(Window& caller, const Json& a, Reply reply);
  void op_set_fullscreen(Window& caller, const Json& a, Reply reply);
  void op_is_fullscreen(Window& caller, const Json& a, Reply reply);
  void op_monitors(Window& caller, const Json& a, Reply reply);
  void op_current_monitor(Window& caller, const Json& a, Reply reply);
  void op_dialog_file(Window& caller, const Json& a, Reply reply, bool save);
  void op_dialog_box(Window& caller, const Json& a, Reply reply, bool ask);
  void op_emit_from_thread(Window& caller, const Json& a, Reply reply);
  Window* find(const Json& a, Reply& reply);
  void connect_drops(Window& w);

  AppContext ctx_;
  std::string key_;
  Switches sw_;
  const Dispatcher& dispatcher_;
  WindowListener listener_;
  std::thread::id main_thread_;
  std::unique_ptr<files::FileServer> files_;
  std::string files_base_;
  WebKitWebContext* web_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace trelvix::shell
