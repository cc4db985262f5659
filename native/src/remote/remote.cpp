#include "remote.hpp"

#include <optional>

#include "httpd/server.hpp"
#include "httpd/start_args.hpp"
#include "lib/hosts.hpp"
#include "lib/wallclock.hpp"
#include "remote/page.hpp"
#include "remote/qr.hpp"
#include "remote/routes.hpp"

namespace trelvix::remote {

namespace {

// `hosts` is set once the port is known, before the server's thread starts.
httpd::Handler handler(std::shared_ptr<Poisonable<RemoteShared>> shared, Clock clock, EventSink emit,
                       std::shared_ptr<std::shared_ptr<const HostRule>> hosts) {
  return [shared = std::move(shared), clock = std::move(clock), emit = std::move(emit), hosts = std::move(hosts)](
             httpd::Request& req, const std::string& client) -> httpd::Reply {
    // Before the PIN is looked at: a page that reached us under its own name
    // neither drives the show nor spends the budget of wrong PINs.
    if (!(*hosts)->allows(httpd::host_of(req))) return httpd::text(httpd::http::status::misdirected_request);
    std::optional<Decision> d;
    {
      auto rec = shared->lock();
      if (!rec) return httpd::server_error();
      d.emplace(decide(req, client, **rec, clock(), embedded::remote_html()));
    }
    // Emitted after the record is released and before the phone gets its "ok".
    if (d->command && emit) {
      try {
        // "t": when the command arrived, for a tap timed by it, not by the page's turn.
        emit("qz-remote", Json{{"id", d->command->id}, {"v", d->command->v}, {"t", wall_ms()}});
      } catch (...) {
      }
    }
    return std::move(d->answer);
  };
}

}  // namespace

Remote::Remote(Clock c, AddressProbe p, httpd::Limits l)
    : shared(std::make_shared<Poisonable<RemoteShared>>()), clock(std::move(c)), probe(std::move(p)), limits(l) {}

Remote::~Remote() = default;  // the slot's server stops and joins its thread

httpd::Limits Remote::default_limits() {
  httpd::Limits l;
  l.body_bytes = kMaxCommandBytes;
  return l;
}

void remote_stop(Remote& r) {
  auto slot = r.slot.lock();
  if (!slot) return;
  // The slot stays locked until the thread has ended.
  if (auto server = std::move(**slot)) server->stop();
}

Outcome remote_start(Remote& r, std::uint16_t port, const std::string& pin, bool lan, EventSink emit) {
  remote_stop(r);
  if (pin.size() < 6) return fail("el PIN debe tener al menos 6 cifras");
  auto hosts = std::make_shared<std::shared_ptr<const HostRule>>();
  auto server = httpd::Server::listen(lan, port, r.limits, handler(r.shared, r.clock, std::move(emit), hosts));
  if (!server) return fail(server.error());
  const std::uint16_t bound = (*server)->port();  // the port asked for, or the free one given for 0
  const std::string address = lan ? r.probe() : std::string("127.0.0.1");
  *hosts = std::make_shared<const HostRule>(HostRule::machine(bound, lan, address));
  {
    auto rec = r.shared->lock();
    if (!rec) return fail(rec.error());
    (*rec)->pin = pin;
    (*rec)->guard.clear();
    (*rec)->thumbs.clear();
  }
  if (auto started = (*server)->start(); !started) return fail(started.error());
  {
    auto slot = r.slot.lock();
    if (!slot) return fail(slot.error());
    **slot = std::move(*server);
  }
  const std::string url = "http://" + address + ":" + std::to_string(bound) + "/";
  auto qr = qr_svg(url + "#" + pin);
  if (!qr) {
    remote_stop(r);
    return fail(qr.error());
  }
  return Json{{"url", url}, {"qr", std::move(*qr)}};
}

Outcome remote_publish(Remote& r, std::string show, std::map<std::string, std::string> thumbs) {
  auto rec = r.shared->lock();
  if (!rec) return fail(rec.error());
  (*rec)->state = std::move(show);
  // Kept across views: the publisher sends each thumbnail once, and the view
  // holds only the current bank, so a clip out of view may come back.
  for (auto& [id, data] : thumbs) (*rec)->thumbs.put(id, std::move(data));
  return done();
}

void add_commands(Dispatcher& d, std::shared_ptr<Remote> r) {
  d.add({"remote_start", false, [r](const Call& c) -> Outcome {
           auto a = httpd::start_args(c, "pin");
           if (!a) return fail(a.error());
           return remote_start(*r, a->port, a->secret, a->lan, c.emit);
         }});
  d.add({"remote_stop", false, [r](const Call&) -> Outcome {
           remote_stop(*r);
           return done();
         }});
  d.add({"remote_publish", false, [r](const Call& c) -> Outcome {
           Args a(c);
           auto show = a.text("show");
           if (!show) return fail(show.error());
           auto thumbs = a.map("thumbs");
           if (!thumbs) return fail(thumbs.error());
           return remote_publish(*r, std::move(*show), std::move(*thumbs));
         }});
}

}  // namespace trelvix::remote
