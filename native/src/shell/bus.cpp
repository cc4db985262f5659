// The event bus: pages and native code send named events to every window.
#include <thread>

#include "access.hpp"
#include "app.hpp"

namespace trelvix::shell {

namespace {

// Names of the shell's own events; pages cannot send these.
constexpr std::string_view kShellPrefix = "trelvix:";

}  // namespace

void Shell::deliver(Window& w, const std::string& name, const Json& payload) {
  const std::string script = "window.__TRELVIX_SHELL__&&window.__TRELVIX_SHELL__.__deliver(" + Json(name).dump() +
                             "," + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Shell::broadcast(const std::string& name, const Json& payload, const Window* except) {
  for (auto& [label, w] : windows_)
    if (w.get() != except && label_permitted(label)) deliver(*w, name, payload);
}

EventSink Shell::sink() {
  return [this](const std::string& name, Json payload) {
    if (!valid_event_name(name)) return;
    struct Event {
      Shell* shell;
      std::string name;
      Json payload;
    };
    // Always queued, even from the main thread: the caller may hold a lock that
    // a command on the main loop is waiting for.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* e = static_cast<Event*>(p);
          e->shell->broadcast(e->name, e->payload, nullptr);
          delete e;
          return G_SOURCE_REMOVE;
        },
        new Event{this, name, std::move(payload)}, nullptr);
  };
}

void Shell::op_emit(Window& caller, const Json& a, Reply reply) {
  auto e = event_spec(a);
  if (!e) return reply(fail(e.error()));
  if (e->name.compare(0, kShellPrefix.size(), kShellPrefix) == 0)
    return reply(fail("el nombre `" + e->name + "` es del programa"));
  broadcast(e->name, e->payload, &caller);
  reply(done());
}

void Shell::op_emit_from_thread(Window& caller, const Json& a, Reply reply) {
  auto e = event_spec(a);
  if (!e) return reply(fail(e.error()));
  EventSink emit = sink();
  std::thread worker([emit, e = std::move(*e)]() mutable { emit(e.name, std::move(e.payload)); });
  worker.join();  // returns at once: the sink only queues
  reply(done());
}

}  // namespace trelvix::shell
