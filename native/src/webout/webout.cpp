/*
 * Serves one stream output over HTTP: the graphics record, its image files and the MJPEG video.
 * Commands reach the running output through the locked slot in WebOut, while requests reach the
 * same objects through Parts and never touch that lock. A new frame goes into the store first,
 * then a task posted to the server's context wakes the viewers. A start must fill in the host rule
 * before the server's thread runs.
 */
#include "webout.hpp"

#include <boost/asio/post.hpp>
#include <chrono>
#include <set>

#include "httpd/server.hpp"
#include "httpd/start_args.hpp"
#include "lib/hosts.hpp"
#include "webout/routes.hpp"
#include "webout/viewer.hpp"

namespace trelvix::webout {

// A null pointer in the slot means stopped; there is no separate flag.
struct WebOut::Running {
  std::shared_ptr<Poisonable<WebOutShared>> shared;
  std::shared_ptr<FrameStore> store;
  std::shared_ptr<Hub> hub;
  std::shared_ptr<ImageLoader> images;
  std::unique_ptr<httpd::Server> server;  // last, so it stops before the records go
};

namespace {

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Shares its objects with Running but leaves out the server, because the server holds the handler
// and the two would otherwise keep each other alive.
struct Parts {
  std::shared_ptr<Poisonable<WebOutShared>> shared;
  std::shared_ptr<FrameStore> store;
  std::shared_ptr<Hub> hub;
  std::shared_ptr<ImageLoader> images;
  std::shared_ptr<ImageSeats> seats;
  std::shared_ptr<const HostRule> hosts;  // set once the port is known, before the thread starts
};

httpd::Handler handler(std::shared_ptr<Parts> p) {
  return [p = std::move(p)](httpd::Request& req, const std::string& client) -> httpd::Reply {
    const auto now = wall_ms();
    if (!p->hosts->allows(httpd::host_of(req))) return misdirected(now);
    // The optional lets the route be built inside the locked block and still be used after the
    // lock is released.
    std::optional<Route> r;
    {
      // Held only to decide; files are read and answers written without it.
      auto rec = p->shared->lock();
      if (!rec) return httpd::server_error();
      r.emplace(route(req, **rec, now));
    }
    if (auto* a = std::get_if<httpd::Answer>(&*r)) return std::move(*a);
    if (auto* f = std::get_if<ImageFile>(&*r)) {
      // The seat travels with the load and into the answer, so it stays taken while the file is
      // being read.
      auto seat = p->seats->take(client);
      if (!seat) return too_many_viewers(now);
      return httpd::Later{[images = p->images, f = std::move(*f), seat = std::move(seat)](httpd::Deliver deliver) {
        images->load(f.path, [deliver = std::move(deliver), type = f.type, seat](Image img) {
          deliver(image_answer(std::move(img), type, wall_ms(), seat));
        });
      }};
    }
    // Only the video route is left. The seat is taken before the connection is handed over, so a
    // full output can still send a normal reply; a HEAD request needs a seat too.
    auto seat = p->store->take_seat();
    if (!seat) return too_many_viewers(now);
    const bool head_only = req.method() == httpd::http::verb::head;
    return httpd::TakeOver{[store = p->store, hub = p->hub, seat, head_only](httpd::Connection c) {
      hub->watch(std::move(c), store, seat, head_only);
    }};
  };
}

}  // namespace

WebOut::WebOut(AddressProbe p, httpd::Limits l, ImageOptions i)
    : probe(std::move(p)), limits(l), images(std::move(i)) {}

// Defined here because the unique_ptr in the slot can only be destroyed where Running is a
// complete type.
WebOut::~WebOut() = default;  // a running output stops with its server

// Empties the slot and keeps it locked until the server has stopped. Stopping twice does nothing.
void webout_stop(WebOut& w) {
  auto slot = w.slot.lock();
  if (!slot) return;
  if (auto running = std::move(**slot)) running->server->stop();
}

// Builds the output in a local and puts it in the slot last, so an early return destroys the
// half-built one. The old output is stopped even when the key is then refused.
Outcome webout_start(WebOut& w, std::uint16_t port, const std::string& key, bool lan) {
  webout_stop(w);
  if (!valid_key(key)) return fail("clave no válida");
  auto run = std::make_unique<WebOut::Running>();
  run->shared = std::make_shared<Poisonable<WebOutShared>>(WebOutShared{key, "{}", {}});
  run->store = std::make_shared<FrameStore>();
  run->hub = std::make_shared<Hub>();
  run->images = std::make_shared<ImageLoader>(w.images);
  auto parts = std::make_shared<Parts>(Parts{run->shared, run->store, run->hub, run->images,
                                             std::make_shared<ImageSeats>(), nullptr});
  auto server = httpd::Server::listen(lan, port, w.limits, handler(parts));
  if (!server) return fail(server.error());
  run->server = std::move(*server);
  const std::string address = lan ? w.probe() : std::string("127.0.0.1");
  // The handler reads hosts with no lock and no null check, so this must come before start().
  parts->hosts = std::make_shared<const HostRule>(HostRule::machine(run->server->port(), lan, address));
  if (auto started = run->server->start(); !started) return fail(started.error());
  const std::string base = "http://" + address + ":" + std::to_string(run->server->port()) + "/" + key + "/";
  {
    auto slot = w.slot.lock();
    if (!slot) return fail(slot.error());
    **slot = std::move(run);
  }
  return Json{{"video", base + "video"}, {"graphics", base + "graficos"}};
}

// A picture of exactly 4194304 bytes (4 << 20) is accepted, one byte more is refused, even while
// stopped.
Outcome webout_frame(WebOut& w, const Bytes* jpeg) {
  if (!jpeg) return fail("faltan los datos");
  if (jpeg->size() > kMaxFrameBytes) return fail("cuadro demasiado grande");
  auto slot = w.slot.lock();
  if (!slot) return fail(slot.error());
  auto& run = **slot;
  if (!run) return Json(0);
  // Copied before the store is locked, so viewers don't wait for it. A viewer still sending the
  // previous picture keeps its own pointer to it.
  auto copy = std::make_shared<const Bytes>(*jpeg);
  {
    auto f = run->store->current.lock();
    if (!f) return fail(f.error());
    (*f)->jpeg = std::move(copy);
    // Viewers compare this number, not the bytes, so the same picture stored twice counts as new.
    ++(*f)->seq;
  }
  boost::asio::post(run->server->context(), [hub = run->hub] { hub->wake_all(); });
  return Json(run->store->viewers());
}

Outcome webout_state(WebOut& w, std::string json, std::map<std::string, std::string> images) {
  auto slot = w.slot.lock();
  if (!slot) return fail(slot.error());
  auto& run = **slot;
  if (!run) return done();
  // Both fields change under one lock, so no request is routed with the new state and the old
  // images.
  auto rec = run->shared->lock();
  if (!rec) return fail(rec.error());
  (*rec)->json = std::move(json);
  (*rec)->images = std::move(images);
  // Two names may share a path; the set passes it on once.
  std::set<std::string> paths;
  for (const auto& [name, path] : (*rec)->images) paths.insert(path);
  run->images->keep_only(paths);
  return done();
}

std::size_t image_bytes(WebOut& w) {
  auto slot = w.slot.lock();
  if (!slot || !**slot) return 0;
  return (**slot)->images->live_bytes();
}

void add_commands(Dispatcher& d, std::shared_ptr<WebOut> w) {
  d.add({"webout_start", false, [w](const Call& c) -> Outcome {
           auto a = httpd::start_args(c, "key");
           if (!a) return fail(a.error());
           return webout_start(*w, a->port, a->secret, a->lan);
         }});
  d.add({"webout_stop", false, [w](const Call&) -> Outcome {
           webout_stop(*w);
           return done();
         }});
  d.add({"webout_frame", false, [w](const Call& c) { return webout_frame(*w, c.body()); }});
  d.add({"webout_state", false, [w](const Call& c) -> Outcome {
           Args a(c);
           auto json = a.text("json");
           if (!json) return fail(json.error());
           auto images = a.map("images");
           if (!images) return fail(images.error());
           return webout_state(*w, std::move(*json), std::move(*images));
         }});
}

}  // namespace trelvix::webout
