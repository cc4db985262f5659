// The event bus: pages and native code send named events to every window.
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

void Shell::broadcast_taken(const std::string& body, const std::string& batch, Taken taken) {
  // Told once the last window's page has run the function body and the
  // promise it returns has settled (or either failed).
  struct Pending {
    int left = 1;
    Taken taken;
    void one_done() {
      if (--left == 0) {
        if (taken) taken();
        delete this;
      }
    }
  };
  auto* pending = new Pending{1, std::move(taken)};
  // The body is always the same text, so the page compiles it once; what
  // changes travels as its argument `batch`, built once for every window.
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch", g_variant_new_string(batch.c_str()));
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));  // ours, whatever the calls do with it
  for (auto& [label, w] : windows_) {
    if (!label_permitted(label)) continue;
    ++pending->left;
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer p) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (v) g_object_unref(v);
          if (error) g_error_free(error);
          static_cast<Pending*>(p)->one_done();
        },
        pending);
  }
  g_variant_unref(args);
  pending->one_done();  // the count's own share: nothing to wait for without windows
}

PacedSink Shell::paced_sink() {
  // Events that arrive while one hand-over is waiting for the main loop go
  // with it, as one script per window: a page that is busy drawing takes a
  // whole batch between two frames. The batch counts as taken at the page's
  // next frame, or later while the page still works off earlier input, so a
  // flood reaches a page a window of events per frame at most; the rest
  // waits in the receiver's mailbox, where values merge.
  struct Event {
    std::string name;
    Json payload;
    Taken taken;
  };
  struct Queue {
    Shell* shell;
    std::mutex m;
    std::vector<Event> events;
    bool scheduled = false;
  };
  auto q = std::make_shared<Queue>();
  q->shell = this;
  return [q](const std::string& name, Json payload, Taken taken) {
    if (!valid_event_name(name)) {
      if (taken) taken();
      return;
    }
    bool schedule = false;
    {
      std::lock_guard l(q->m);
      q->events.push_back({name, std::move(payload), std::move(taken)});
      schedule = !std::exchange(q->scheduled, true);
    }
    if (!schedule) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          std::unique_ptr<std::shared_ptr<Queue>> hold(static_cast<std::shared_ptr<Queue>*>(p));
          Queue& q = **hold;
          std::vector<Event> batch;
          {
            std::lock_guard l(q.m);
            batch.swap(q.events);
            q.scheduled = false;
          }
          // [name, payload, name, payload, ...] as one JSON text: a page parses
          // data much faster than a script of the same size.
          std::string list = "[";
          for (const Event& e : batch) {
            if (list.size() > 1) list += ',';
            list += Json(e.name).dump() + "," + e.payload.dump(-1, ' ', false, Json::error_handler_t::replace);
          }
          list += ']';
          static const std::string kBody =
              "const s=window.__TRELVIX_SHELL__;if(!s)return null;const b=JSON.parse(batch);"
              "for(let i=0;i<b.length;i+=2)s.__deliver(b[i],b[i+1]);"
              "return s.__settled?s.__settled():null;";
          q.shell->broadcast_taken(kBody, list, [batch = std::make_shared<std::vector<Event>>(std::move(batch))] {
            for (Event& e : *batch)
              if (e.taken) e.taken();
          });
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Queue>(q), nullptr);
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
