// The program's windows: creation, closing, full screen, monitors and file drops.
#include <cstdio>
#include <cstring>

#include "access.hpp"
#include "app.hpp"
#include "lib/paths.hpp"

namespace trelvix::shell {

namespace {

struct Link {
  Shell* shell;
  Shell::Window* w;
};

std::string json_text(const std::string& s) { return Json(s).dump(); }

// Only our origin is shown in our windows; window.open gets nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  if (uri && navigation_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// Cameras and microphones for media clips; nothing else is granted.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(r))
    webkit_permission_request_allow(r);
  else
    webkit_permission_request_deny(r);
  return TRUE;
}

// Automation and scripts close a window through its view. The page may still
// be sending what its beforeunload handlers said: it gets a moment first.
void on_view_close(WebKitWebView*, gpointer p) {
  auto* link = static_cast<Link*>(p);
  link->shell->destroy_later(link->w, 800);
}

gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* link = static_cast<Link*>(p);
  Shell::Window& w = *link->w;
  w.fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // A window opened without focus takes none while it covers a screen.
  if (!w.takes_focus) gtk_window_set_accept_focus(GTK_WINDOW(w.win), !w.fullscreen);
  link->shell->fullscreen_settled(w, false);
  return FALSE;
}

// A show program has no browser menu (Back, Reload...): the page's own
// contextmenu handlers have run before this and keep theirs.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) { return TRUE; }

// The window manager's close button: the page's unload handlers run first.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* link = static_cast<Link*>(p);
  link->shell->close_window(link->w);
  return TRUE;
}

// A page whose web process ended (a crash, the system out of memory).
void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* link = static_cast<Link*>(p);
  link->shell->page_crashed(link->w, reason);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
  if (ev == WEBKIT_LOAD_FINISHED) static_cast<Link*>(p)->shell->page_loaded(static_cast<Link*>(p)->w);
}

// The control window that keeps failing is not loaded again: the operator
// is told what to do instead of seeing it come and go.
void tell_control_failed(GtkWindow* parent) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                          "La ventana de control falló 3 veces en un minuto.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                           "El show está guardado. Cierra Trelvix y vuelve a abrirlo.");
  gtk_window_set_title(GTK_WINDOW(box), "Trelvix");
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

// Windows the audience may see are black from the first frame they are
// mapped: the window itself, the view, and the page's base colour until its
// own style sheet is in.
void paint_black(GtkWidget* win, WebKitWebView* view) {
  static GtkCssProvider* css = [] {
    GtkCssProvider* c = gtk_css_provider_new();
    gtk_css_provider_load_from_data(c, "window { background-color: #000000; background-image: none; }", -1, nullptr);
    return c;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(view, &black);
}

void on_destroy(GtkWidget*, gpointer p) {
  auto* link = static_cast<Link*>(p);
  link->shell->window_destroyed(link->w);
  delete link;
}

bool dragged_from_outside(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;
  GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
  return false;
}

Json drop_event(const char* type, const Json& paths, GtkWidget* view, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(view);
  return Json{{"type", type}, {"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}};
}

// Files dragged in from other programs: the page gets real paths and the
// position; the web view never sees them, so it cannot navigate to a file.
gboolean on_drag_motion(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer p) {
  if (!dragged_from_outside(ctx)) return FALSE;
  auto* link = static_cast<Link*>(p);
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  link->shell->deliver(*link->w, "trelvix:drag-drop", drop_event("over", Json::array(), view, x, y));
  return TRUE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext* ctx, guint, gpointer p) {
  if (!dragged_from_outside(ctx)) return;
  auto* link = static_cast<Link*>(p);
  if (!link->w->dropping)
    link->shell->deliver(*link->w, "trelvix:drag-drop", drop_event("leave", Json::array(), view, 0, 0));
  g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer p) {
  if (!dragged_from_outside(ctx)) return FALSE;
  auto* w = static_cast<Link*>(p)->w;
  w->dropping = true;
  w->drop_x = x;
  w->drop_y = y;
  gtk_drag_get_data(view, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer p) {
  auto* link = static_cast<Link*>(p);
  if (!link->w->dropping) return;
  link->w->dropping = false;
  Json paths = Json::array();
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint len = gtk_selection_data_get_length(data);
  if (raw && len > 0) {
    for (const auto& uri : file_uris(std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(len)))) {
      gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
      if (path) paths.push_back(path);
      g_free(path);
    }
  }
  gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
  link->shell->deliver(*link->w, "trelvix:drag-drop", drop_event("drop", paths, view, link->w->drop_x, link->w->drop_y));
  g_signal_stop_emission_by_name(view, "drag-data-received");
}

GdkMonitor* monitor_of(GtkWidget* win) {
  GdkWindow* gw = gtk_widget_get_window(win);
  GdkDisplay* d = gdk_display_get_default();
  return gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
}

Json record_of(GdkMonitor* m) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  return monitor_record(gdk_monitor_get_model(m), g.x, g.y, g.width, g.height, gdk_monitor_get_scale_factor(m));
}

}  // namespace

std::string Shell::page_script_for(const std::string& label) const {
  std::string s = ctx_.page_script;
  auto put = [&s](const std::string& mark, const std::string& value) {
    for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark, at + value.size()))
      s.replace(at, mark.size(), value);
  };
  put("@KEY@", json_text(key_));
  put("@LABEL@", json_text(label));
  put("@FILES@", json_text(files_base_));
  put("@DATA@", json_text(app_data_dir()));
  put("@ALLOWED@", label_permitted(label) ? "true" : "false");
  put("@AUTOMATION@", sw_.automation ? "true" : "false");
  return s;
}

Result<Shell::Window*> Shell::open_window(const WindowSpec& spec, bool configured) {
  if (windows_.count(spec.label)) return Error{"ya hay una ventana con la etiqueta `" + spec.label + "`"};
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = spec.label;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_script_for(spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // Video and music sound starts from MIDI, OSC and timers as well as from
  // clicks, so sound may play without a user gesture.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "settings", settings_,
                                         "user-content-manager", ucm, "website-policies", policies,
                                         "is-controlled-by-automation", sw_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_unref(ucm);

  w->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->win);
  // A group of its own: a box or file dialog over this window blocks only it.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, gw);
  g_object_unref(group);
  w->takes_focus = spec.focus;
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.width, spec.height);
  if (configured) {
    GdkGeometry min{};
    min.min_width = ctx_.min_width;
    min.min_height = ctx_.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &min, GDK_HINT_MIN_SIZE);
  }
  if (spec.x && spec.y)
    gtk_window_move(gw, *spec.x, *spec.y);
  else
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gw, spec.decorations);
  gtk_window_set_resizable(gw, spec.resizable);
  gtk_window_set_keep_above(gw, spec.always_on_top);
  gtk_window_set_focus_on_map(gw, spec.focus);
  gtk_container_add(GTK_CONTAINER(w->win), GTK_WIDGET(w->view));
  if (!configured) paint_black(w->win, w->view);

  auto* link = new Link{this, w};
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), link);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_terminated), link);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), link);
  g_signal_connect(w->win, "window-state-event", G_CALLBACK(on_state), link);
  // Closing the configured window ends the program at once, as before.
  if (!configured) g_signal_connect(w->win, "delete-event", G_CALLBACK(on_delete), link);
  g_signal_connect(w->win, "destroy", G_CALLBACK(on_destroy), link);
  connect_drops(*w);

  windows_[spec.label] = std::move(owned);
  webkit_web_view_load_uri(w->view, spec.url.c_str());
  gtk_widget_show_all(w->win);
  if (spec.focus) gtk_window_present(gw);
  listener_(w->label, WindowEvent::Created);
  return w;
}

void Shell::connect_drops(Window& w) {
  auto* link = new Link{this, &w};
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), link);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), link);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), link);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), link);
  g_signal_connect_swapped(w.view, "destroy", G_CALLBACK(+[](gpointer l) { delete static_cast<Link*>(l); }), link);
}

void Shell::window_destroyed(Window* w) {
  auto it = windows_.find(w->label);
  if (it == windows_.end() || it->second.get() != w) return;
  const std::string label = w->label;
  // Its dialogs go with it, answered as cancelled; so do waiting switches.
  auto dialogs = std::move(w->dialogs);
  for (auto& [dialog, cancel] : dialogs) cancel();
  fullscreen_settled(*w, true);
  windows_.erase(it);
  broadcast("trelvix:window-destroyed", Json{{"label", label}}, nullptr);
  listener_(label, WindowEvent::Destroyed);
}

// A page that dies by itself is loaded again, so that an output window comes
// back with the show and the control window with its autosave. The control
// window hears of an output page's failure (its page says hello again once
// reloaded); a page that keeps failing is left black instead of flashing.
void Shell::page_crashed(Window* w, WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->closing) return;
  const bool again = w->crashes.reload_after(g_get_monotonic_time());
  const bool control = w->label == ctx_.main.label;
  std::fprintf(stderr, "trelvix: the page of window `%s` ended (%s)%s\n", w->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash",
               again ? "; loading it again" : "; left closed");
  // The view would go on showing the dead page's last picture: the black
  // window shows instead until the page is back.
  if (!control) gtk_widget_hide(GTK_WIDGET(w->view));
  if (again) {
    w->reloaded_after_crash = true;
    webkit_web_view_reload(w->view);
  }
  if (control) {
    if (!again) tell_control_failed(GTK_WINDOW(w->win));
    return;
  }
  Json note{{"label", w->label}, {"reloading", again}, {"count", w->crashes.times.size()}};
  if (Window* m = window_labelled(ctx_.main.label)) deliver(*m, "trelvix:window-crashed", note);
}

// A page back after a failure. Output pages are shown again (black until the
// show arrives); after the control window's, the other windows announce
// themselves again, so that it knows them and sends them the show.
void Shell::page_loaded(Window* w) {
  if (!w->reloaded_after_crash) return;
  w->reloaded_after_crash = false;
  if (w->label == ctx_.main.label)
    broadcast("trelvix:control-reloaded", Json::object(), w);
  else
    gtk_widget_show(GTK_WIDGET(w->view));
}

Shell::Window* Shell::find(const Json& a, Reply& reply) {
  auto label = a.is_object() && a.contains("label") && a["label"].is_string() ? a["label"].get<std::string>() : "";
  auto it = windows_.find(label);
  if (it != windows_.end()) return it->second.get();
  reply(fail("no hay una ventana con la etiqueta `" + label + "`"));
  return nullptr;
}

void Shell::op_window_create(Window&, const Json& a, Reply reply) {
  auto spec = window_spec(a);
  if (!spec) return reply(fail(spec.error()));
  auto w = open_window(*spec, false);
  if (!w) return reply(fail(w.error()));
  reply(done());
}

void Shell::op_window_exists(Window&, const Json& a, Reply reply) {
  const bool yes = a.is_object() && a.contains("label") && a["label"].is_string() &&
                   windows_.count(a["label"].get<std::string>());
  reply(Json(yes));
}

void Shell::op_window_close(Window&, const Json& a, Reply reply) {
  Window* w = find(a, reply);
  if (!w) return;
  reply(done());  // before the window goes: it may be the caller's own
  close_window(w);
}

// Other windows close through their page, so that its unload handlers run
// (output pages say goodbye to the control window); a page that does not
// close within a moment is destroyed anyway.
void Shell::close_window(Window* w) {
  constexpr guint kGraceMs = 1000;
  if (w->label == ctx_.main.label) {
    gtk_widget_destroy(w->win);
    return;
  }
  if (w->closing) return;
  w->closing = true;
  destroy_later(w, kGraceMs);
  webkit_web_view_try_close(w->view);
}

// Runs `act` on the window after `ms`, unless it has gone by then.
void Shell::after(Window* w, guint ms, void (*act)(Shell&, Window&)) {
  struct Timer {
    Shell* shell;
    std::string label;
    Window* w;
    void (*act)(Shell&, Window&);
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Timer*>(p);
        if (Window* w = t->shell->window_labelled(t->label); w == t->w) t->act(*t->shell, *w);
        return G_SOURCE_REMOVE;
      },
      new Timer{this, w->label, w, act}, [](gpointer p) { delete static_cast<Timer*>(p); });
}

// Destroys the window after `ms` unless it has gone by then.
void Shell::destroy_later(Window* w, guint ms) {
  after(w, ms, [](Shell&, Window& x) { gtk_widget_destroy(x.win); });
}

Shell::Window* Shell::window_labelled(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Shell::fullscreen_settled(Window& w, bool all) {
  const gint64 now = g_get_monotonic_time();
  std::vector<Reply> answers;
  auto& waits = w.fullscreen_waits;
  for (auto it = waits.begin(); it != waits.end();) {
    if (all || it->on == w.fullscreen || it->deadline <= now) {
      answers.push_back(std::move(it->reply));
      it = waits.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : answers) r(done());
}

// The answer waits until the window manager has carried the switch out, so
// that isFullscreen() right after it tells the new state. Without a window
// manager nothing happens: the answer comes after a short while anyway.
void Shell::op_set_fullscreen(Window&, const Json& a, Reply reply) {
  constexpr guint kWaitMs = 1500;
  Window* w = find(a, reply);
  if (!w) return;
  const bool on = a.contains("on") && a["on"].is_boolean() && a["on"].get<bool>();
  // Already so, with no other switch under way: nothing to wait for.
  if (w->fullscreen == on && w->fullscreen_waits.empty()) return reply(done());
  w->fullscreen_waits.push_back({on, g_get_monotonic_time() + gint64(kWaitMs) * 1000, std::move(reply)});
  after(w, kWaitMs + 10, [](Shell& s, Window& x) { s.fullscreen_settled(x, false); });
  if (on) {
    if (!w->takes_focus) gtk_window_set_accept_focus(GTK_WINDOW(w->win), FALSE);
    gtk_window_fullscreen(GTK_WINDOW(w->win));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(w->win));
  }
}

void Shell::op_is_fullscreen(Window&, const Json& a, Reply reply) {
  Window* w = find(a, reply);
  if (!w) return;
  reply(Json(w->fullscreen));
}

void Shell::op_monitors(Window&, const Json&, Reply reply) {
  GdkDisplay* d = gdk_display_get_default();
  Json list = Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(record_of(gdk_display_get_monitor(d, i)));
  reply(list);
}

void Shell::op_current_monitor(Window& caller, const Json& a, Reply reply) {
  Window* w = &caller;
  if (a.is_object() && a.contains("label")) {
    w = find(a, reply);
    if (!w) return;
  }
  GdkMonitor* m = monitor_of(w->win);
  reply(m ? record_of(m) : Json(nullptr));
}

}  // namespace trelvix::shell
