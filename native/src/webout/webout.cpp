#include "webout.hpp"

#include <boost/asio/post.hpp>
#include <chrono>

#include "httpd/server.hpp"
#include "httpd/start_args.hpp"
#include "webout/routes.hpp"
#include "webout/viewer.hpp"

namespace trelvix::webout {

struct WebOut::Running {
  std::shared_ptr<Poisonable<WebOutShared>> shared;
  std::shared_ptr<FrameStore> store;
  std::shared_ptr<Hub> hub;
  std::unique_ptr<httpd::Server> server;  // last, so it stops before the records go
};

namespace {

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

httpd::Handler handler(std::shared_ptr<Poisonable<WebOutShared>> shared, std::shared_ptr<FrameStore> store,
                       std::shared_ptr<Hub> hub) {
  return [shared = std::move(shared), store = std::move(store), hub = std::move(hub)](
             httpd::Request& req, const std::string&) -> httpd::Reply {
    const auto now = wall_ms();
    std::optional<Route> r;
    {
      // Held only to decide; files are read and answers written without it.
      auto rec = shared->lock();
      if (!rec) return httpd::server_error();
      r.emplace(route(req, **rec, now));
    }
    if (auto* a = std::get_if<httpd::Answer>(&*r)) return std::move(*a);
    if (auto* f = std::get_if<ImageFile>(&*r)) return load_image(*f, now);
    auto seat = store->take_seat();
    if (!seat) return too_many_viewers(now);
    const bool head_only = req.method() == httpd::http::verb::head;
    return httpd::TakeOver{
        [store, hub, seat, head_only](httpd::Connection c) { hub->watch(std::move(c), store, seat, head_only); }};
  };
}

}  // namespace

WebOut::WebOut(AddressProbe p, httpd::Limits l) : probe(std::move(p)), limits(l) {}

WebOut::~WebOut() = default;  // a running output stops with its server

void webout_stop(WebOut& w) {
  auto slot = w.slot.lock();
  if (!slot) return;
  if (auto running = std::move(**slot)) running->server->stop();
}

Outcome webout_start(WebOut& w, std::uint16_t port, const std::string& key, bool lan) {
  webout_stop(w);
  if (!valid_key(key)) return fail("clave no válida");
  auto run = std::make_unique<WebOut::Running>();
  run->shared = std::make_shared<Poisonable<WebOutShared>>(WebOutShared{key, "{}", {}});
  run->store = std::make_shared<FrameStore>();
  run->hub = std::make_shared<Hub>();
  auto server = httpd::Server::listen(lan, port, w.limits, handler(run->shared, run->store, run->hub));
  if (!server) return fail(server.error());
  run->server = std::move(*server);
  if (auto started = run->server->start(); !started) return fail(started.error());
  const std::string base = "http://" + (lan ? w.probe() : std::string("127.0.0.1")) + ":" +
                           std::to_string(run->server->port()) + "/" + key + "/";
  {
    auto slot = w.slot.lock();
    if (!slot) return fail(slot.error());
    **slot = std::move(run);
  }
  return Json{{"video", base + "video"}, {"graphics", base + "graficos"}};
}

Outcome webout_frame(WebOut& w, const Bytes* jpeg) {
  if (!jpeg) return fail("faltan los datos");
  if (jpeg->size() > kMaxFrameBytes) return fail("cuadro demasiado grande");
  auto slot = w.slot.lock();
  if (!slot) return fail(slot.error());
  auto& run = **slot;
  if (!run) return Json(0);
  auto copy = std::make_shared<const Bytes>(*jpeg);
  {
    auto f = run->store->current.lock();
    if (!f) return fail(f.error());
    (*f)->jpeg = std::move(copy);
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
  auto rec = run->shared->lock();
  if (!rec) return fail(rec.error());
  (*rec)->json = std::move(json);
  (*rec)->images = std::move(images);
  return done();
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
