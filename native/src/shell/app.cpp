/*
 * Runs the program's windows on GTK and WebKitGTK and answers their requests on the app scheme.
 * build prepares the web context and opens the main window, and run then spins the main loop until
 * exit stops it. Each request enters through on_scheme into handle_request, which serves an asset,
 * or checks the key, origin and calling window before going to run_command or run_shell_op. Those
 * answer through the Reply made by reply_for, which brings results from other threads back to the
 * main one.
 */
#include "app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "access.hpp"
#include "lib/hex.hpp"
#include "lib/paths.hpp"

namespace trelvix::shell {

namespace {

Shell* self_of(gpointer p) { return static_cast<Shell*>(p); }

const std::string kTooDeep = "los datos están anidados a más de " + std::to_string(kMaxNesting) + " niveles";

// The text moves to the heap because the stream is read after this returns; the GBytes frees it
// when its last reference goes, and the stream holds one of its own.
GInputStream* stream_of(std::string body) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return s;
}

void finish(WebKitURISchemeRequest* req, guint status, const char* type, std::string body) {
  const auto length = static_cast<gint64>(body.size());
  GInputStream* s = stream_of(std::move(body));
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(s, length);
  webkit_uri_scheme_response_set_status(res, status, nullptr);
  webkit_uri_scheme_response_set_content_type(res, type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  // The header list replaces the type set above; the page tells bytes from JSON by it.
  soup_message_headers_append(h, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(res, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
  g_object_unref(s);
}

void finish_outcome(WebKitURISchemeRequest* req, const Outcome& o) {
  // Bytes go back as they are (a recording's pieces), not as JSON numbers.
  if (o.ok() && o.value().is_binary()) {
    const auto& b = o.value().get_binary();
    finish(req, 200, "application/octet-stream", std::string(b.begin(), b.end()));
    return;
  }
  // Invalid UTF-8 in a result is replaced when dumping; the default handler would throw, here
  // through C callbacks. A failure travels as status 500 with its message as a JSON string.
  if (o.ok())
    finish(req, 200, "application/json", o.value().dump(-1, ' ', false, Json::error_handler_t::replace));
  else
    finish(req, 500, "application/json", Json(o.error()).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Answers a body nested too deep for the JSON reader; true when it did.
bool refused_as_too_deep(WebKitURISchemeRequest* req, const Bytes& body) {
  if (!nested_too_deep(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))) return false;
  finish_outcome(req, fail(kTooDeep));
  return true;
}

// The result points to the copy in slot, so slot must live as long as the pointer is used. A
// missing header gives null, which own_origin treats differently from an empty one.
const std::string* header(SoupMessageHeaders* h, const char* name, std::string& slot) {
  const char* v = h ? soup_message_headers_get_one(h, name) : nullptr;
  if (!v) return nullptr;
  slot = v;
  return &slot;
}

// The request body, read whole (the engine hands it over in memory).
Bytes read_all(GInputStream* in) {
  Bytes out;
  if (!in) return out;
  std::size_t used = 0;
  for (;;) {
    // Room is doubled once fewer than 32768 bytes are free: the first pass makes 65536, and after
    // 40000 bytes, with 25536 left, it becomes 131072. The final resize cuts off the unused tail.
    if (out.size() - used < (1u << 15)) out.resize(std::max<std::size_t>(out.size() * 2, 1u << 16));
    gssize n = g_input_stream_read(in, out.data() + used, out.size() - used, nullptr, nullptr);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

void on_scheme(WebKitURISchemeRequest* req, gpointer self) { self_of(self)->handle_request(req); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Trelvix");
  webkit_application_info_set_version(info, 0, 20, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // A session asking for a view gets the main window that is already open, not a new one.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                     return self_of(s)->main_view();
                   }),
                   self);
}

}  // namespace

// The thread that constructs the Shell is taken as the main one, so it must also be the one that
// runs the loop; reply_for compares against it.
Shell::Shell(AppContext ctx, std::string key, Switches sw, const Dispatcher& dispatcher, WindowListener listener)
    : ctx_(std::move(ctx)),
      key_(std::move(key)),
      sw_(sw),
      dispatcher_(dispatcher),
      listener_(std::move(listener)),
      main_thread_(std::this_thread::get_id()) {}

// Must succeed before run is called. The order matters: GTK comes up before the icons and WebKit,
// and the scheme and settings are in place before the main window opens.
Result<bool> Shell::build() {
  // The windows' class (X11) and application id (Wayland) are the identifier,
  // whatever the program file is called: the desktop entry of that name and
  // its StartupWMClass tie every window to the one launcher in the dock.
  g_set_prgname(ctx_.identity.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"no se pudo abrir la pantalla (DISPLAY)"};
  g_set_application_name(ctx_.identity.name.c_str());
  GList* icons = nullptr;
  for (const char* size : {"16", "24", "32", "48", "64", "128", "256"}) {
    const std::string res = std::string("/com/trelvix/app/icons/") + size + ".png";
    if (GdkPixbuf* p = gdk_pixbuf_new_from_resource(res.c_str(), nullptr)) icons = g_list_append(icons, p);
  }
  gtk_window_set_default_icon_list(icons);
  // GTK has taken its own references, so both the list and ours on the images can go.
  g_list_free_full(icons, g_object_unref);
  auto files = files::FileServer::start(std::string(kOrigin));
  if (!files) return Error{files.error()};
  files_ = std::move(*files);
  files_base_ = files_->base_url();

  // One context for every window, its data kept under the app data folder so
  // that local storage is shared by the windows and survives restarts.
  const std::string data = app_data_dir() + "/webview";
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
  web_ = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The raw this goes to WebKit with no destroy notice, so the Shell must outlive any request the
  // context can still deliver.
  webkit_web_context_register_uri_scheme(web_, std::string(kScheme).c_str(), on_scheme, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kScheme).c_str());
  if (sw_.automation) {
    webkit_web_context_set_automation_allowed(web_, TRUE);
    g_signal_connect(web_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  settings_ = webkit_settings_new();
  webkit_settings_set_enable_webgl(settings_, TRUE);
  webkit_settings_set_enable_webaudio(settings_, TRUE);
  webkit_settings_set_enable_media_stream(settings_, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings_, FALSE);
  webkit_settings_set_media_playback_allows_inline(settings_, TRUE);
  webkit_settings_set_enable_fullscreen(settings_, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  webkit_settings_set_enable_developer_extras(settings_, inspector_setting(std::getenv(kInspectorSetting)));
  // Output windows keep rendering at full rate while another window has focus.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  // Features are looked up by identifier because the set varies with the WebKit build; one that is
  // absent is passed over silently.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(f);
    if (!std::strcmp(id, "HiddenPageDOMTimerThrottling") || !std::strcmp(id, "HiddenPageCSSAnimationSuspension") ||
        !std::strcmp(id, "PageVisibilityBasedProcessSuppression"))
      webkit_settings_set_feature_enabled(settings_, f, FALSE);
  }
  webkit_feature_list_unref(features);

  auto main = open_window(ctx_.main, true);
  if (!main) return Error{main.error()};
  return true;
}

int Shell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return exit_code_;
}

// While the loop runs this only asks it to stop and returns, so the caller goes on and run hands
// back the code. Otherwise the process ends on the spot: open stdio streams are flushed, but
// destructors and atexit handlers do not run.
void Shell::exit(int code) {
  exit_code_ = code;
  if (loop_ && g_main_loop_is_running(loop_)) {
    g_main_loop_quit(loop_);
    return;
  }
  std::fflush(nullptr);
  ::_exit(code);
}

WebKitWebView* Shell::main_view() {
  auto it = windows_.find("main");
  return it == windows_.end() ? nullptr : it->second->view;
}

Shell::Window* Shell::window_of(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

// The extra reference keeps the request alive until the answer, however late. A Reply must be
// called exactly once: if never, the reference and the page's request stay pending; if twice, a
// request already finished and released is used again.
Shell::Reply Shell::reply_for(WebKitURISchemeRequest* req) {
  g_object_ref(req);
  return [this, req](Outcome o) {
    if (std::this_thread::get_id() == main_thread_) {
      finish_outcome(req, o);
      g_object_unref(req);
      return;
    }
    // Tasks answer from pool threads; the request belongs to the main loop.
    struct Answer {
      WebKitURISchemeRequest* req;
      Outcome o;
    };
    // Adding an idle source is allowed from any thread, and its callback runs once in the main
    // loop. The default priority puts the answer ahead of ordinary idle work; the callback owns
    // the Answer and frees it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* a = static_cast<Answer*>(p);
          finish_outcome(a->req, a->o);
          g_object_unref(a->req);
          delete a;
          return G_SOURCE_REMOVE;
        },
        new Answer{req, std::move(o)}, nullptr);
  };
}

void Shell::handle_request(WebKitURISchemeRequest* req) {
  const std::string uri = webkit_uri_scheme_request_get_uri(req);
  // The base is compared with its final slash, so a host that merely starts with the same letters,
  // such as "app2", is not taken for ours.
  if (uri != kOrigin && uri.compare(0, kBase.size(), kBase) != 0) {
    finish(req, 404, "text/plain", "not found");
    return;
  }
  const char* m = webkit_uri_scheme_request_get_http_method(req);
  const std::string raw_path = request_path(uri);
  auto route = route_of(m ? m : "GET", raw_path);
  if (route.kind == Route::Asset) {
    // Assets are served before the key and origin are looked at. A path whose escapes do not
    // decode is looked up as it stands.
    serve_asset(req, percent_decode_strict(raw_path).value_or(raw_path));
    return;
  }
  if (route.kind == Route::Refused) {
    finish(req, 403, "text/plain", "refused");
    return;
  }
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  std::string key_slot, origin_slot;
  Window* caller = window_of(webkit_uri_scheme_request_get_web_view(req));
  // All three must hold: the request comes from a window this Shell knows, carries the key, and
  // has no foreign Origin.
  if (!caller || !call_allowed(header(h, kKeyHeader, key_slot), header(h, "Origin", origin_slot), key_)) {
    finish(req, 403, "application/json", Json("llamada rechazada").dump());
    return;
  }
  if (route.kind == Route::Command)
    run_command(req, *caller, route.name);
  else
    run_shell_op(req, *caller, route.name);
}

void Shell::serve_asset(WebKitURISchemeRequest* req, const std::string& path) {
  auto a = ctx_.assets(path);
  if (!a) {
    finish(req, 404, "text/plain", "not found");
    return;
  }
  const auto length = static_cast<gint64>(a->body.size());
  GInputStream* s = stream_of(std::move(a->body));
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(s, length);
  webkit_uri_scheme_response_set_content_type(res, a->mime.c_str());
  // The engine's own type stays internal: pages (Blob.type, streaming
  // WebAssembly compilation) see only a real header.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", a->mime.c_str());
  webkit_uri_scheme_response_set_http_headers(res, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
  g_object_unref(s);
}

void Shell::run_command(WebKitURISchemeRequest* req, Window& caller, const std::string& name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  Bytes body = read_all(in);
  if (in) g_object_unref(in);

  Call call;
  call.name = name;
  call.emit = sink();
  call.emit_paced = paced_sink();
  std::string kind_slot;
  const std::string* kind = header(h, kBodyHeader, kind_slot);
  // The page's headers reach the command whatever the body's kind.
  std::string names_slot;
  if (const std::string* names = header(h, kHeadersHeader, names_slot)) {
    std::size_t start = 0;
    // For "a,b" the first turn takes a and moves start to 2; the second finds no comma, takes b
    // and stops. The <= lets a trailing comma yield one last empty name, which is skipped, as is a
    // named header the request lacks.
    while (start <= names->size()) {
      auto comma = names->find(',', start);
      std::string n = names->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      std::string v;
      if (!n.empty() && header(h, n.c_str(), v)) call.headers[n] = v;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (kind && *kind == "raw") {
    call.payload = std::move(body);
  } else {
    // Whatever is not marked raw is read as JSON. An empty body fails the parse and is refused,
    // where run_shell_op would take it for an empty object.
    if (refused_as_too_deep(req, body)) return;
    Json args = Json::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) {
      finish_outcome(req, fail("los argumentos no son JSON válido"));
      return;
    }
    call.payload = std::move(args);
  }
  Reply reply = reply_for(req);
  // A false return means no command has this name and nobody else will answer, so the page is told
  // here.
  if (!dispatcher_.dispatch(std::move(call), reply)) reply(fail(Dispatcher::not_found(name)));
}

void Shell::run_shell_op(WebKitURISchemeRequest* req, Window& caller, const std::string& op) {
  // The label is that of the window the request came from, found through its view, not something
  // the page states.
  if (!label_permitted(caller.label)) {
    finish_outcome(req, fail("la ventana `" + caller.label + "` no tiene permiso para " + op));
    return;
  }
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  const Bytes body = read_all(in);
  if (in) g_object_unref(in);
  if (refused_as_too_deep(req, body)) return;
  Json args = Json::parse(body.begin(), body.end(), nullptr, false);
  // Missing or malformed arguments become an empty object, so an operation that takes none can be
  // sent with no body.
  if (args.is_discarded()) args = Json::object();

  using Op = void (Shell::*)(Window&, const Json&, Reply);
  // Built once, on the first call that gets here. An operation added to it needs the same
  // signature and must see that its reply is called.
  static const std::map<std::string, Op> table = {
      {"event/emit", &Shell::op_emit},
      {"window/create", &Shell::op_window_create},
      {"window/exists", &Shell::op_window_exists},
      {"window/close", &Shell::op_window_close},
      {"window/set-fullscreen", &Shell::op_set_fullscreen},
      {"window/is-fullscreen", &Shell::op_is_fullscreen},
      {"window/monitors", &Shell::op_monitors},
      {"window/current-monitor", &Shell::op_current_monitor},
  };
  Reply reply = reply_for(req);
  if (auto it = table.find(op); it != table.end()) return (this->*(it->second))(caller, args, reply);
  if (op == "dialog/open" || op == "dialog/save") return op_dialog_file(caller, args, reply, op == "dialog/save");
  if (op == "dialog/message" || op == "dialog/ask") return op_dialog_box(caller, args, reply, op == "dialog/ask");
  // Lets end-to-end tests prove that native emits from other threads arrive.
  if (op == "automation/emit-from-thread" && sw_.automation) return op_emit_from_thread(caller, args, reply);
  reply(fail("operación desconocida: " + op));
}

}  // namespace trelvix::shell
