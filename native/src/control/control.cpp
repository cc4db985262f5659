#include "control.hpp"

#include "control/artnet.hpp"
#include "control/events.hpp"
#include "control/mailbox.hpp"
#include "control/osc.hpp"
#include "control/text.hpp"
#include "lib/wallclock.hpp"

namespace trelvix::control {

Outcome midi_start(Control& c, MidiSystem api, const EventSink& emit) {
  auto midi = c.midi.lock();
  if (!midi) return fail(midi.error());
  Json names = Json::array();
  for (const auto& n : (*midi)->reopen(api, emit)) names.push_back(outside_text(n));  // names come from devices
  return names;
}

Outcome osc_start(Control& c, std::uint16_t port, bool lan, const PacedSink& emit) {
  auto pump = std::make_shared<Pump>("qz-osc", emit);
  return start_listener(
      c.osc, receiver_address(lan), port, kOscBuffer,
      [pump](std::span<const std::uint8_t> d) {
        auto items = decode_osc(d);
        if (!items) return;
        const double at = wall_ms();
        for (OscItem& item : *items) {
          item.at = at;
          pump->post_osc(std::move(item));
        }
      },
      [pump] { pump->tick(); });
}

Outcome osc_stop(Control& c) {
  stop_listener(c.osc);
  return done();
}

Outcome artnet_start(Control& c, bool lan, const PacedSink& emit) {
  // 600 bytes: a full frame (530) fits, anything larger is dropped whole.
  constexpr std::size_t kBuffer = 600;
  // A universe's event carries up to 512 changes, and waiting ones merge to
  // the latest levels anyway: a few on their way keep each script the page
  // runs small, where a full window of them stalled it for seconds.
  constexpr std::size_t kDmxWindow = 16;
  auto pump = std::make_shared<Pump>("qz-dmx", emit, kDmxWindow);
  return start_listener(
      c.artnet, receiver_address(lan), kArtNetPort, kBuffer,
      [pump, images = DmxImages{}](std::span<const std::uint8_t> d) mutable {
        auto frame = decode_artdmx(d);
        if (!frame) return;
        DmxChanges changes = images.apply(*frame);
        if (!changes.empty()) pump->post_dmx(frame->universe, changes);
      },
      [pump] { pump->tick(); });
}

Outcome artnet_stop(Control& c) {
  stop_listener(c.artnet);
  return done();
}

Outcome artnet_send(Control& c, const std::string& ip, std::uint16_t universe, const Bytes& data) {
  auto out = c.artnet_out.lock();
  if (!out) return fail(out.error());
  std::optional<UdpSocket>& sock = **out;
  if (!sock) {
    auto made = UdpSocket::bind("0.0.0.0", 0);
    if (!made) return fail(made.error());
    // Kept for every later send: broadcast destinations work and every packet
    // leaves from the same local port.
    if (auto b = made->set_broadcast(); !b) return b;
    sock.emplace(std::move(*made));
  }
  const std::vector<std::uint8_t> packet = encode_artdmx(universe, data);
  auto to = resolve_udp(ip, kArtNetPort);
  if (!to) return fail(to.error());
  return sock->send_to(*to, packet);
}

void add_control_commands(Dispatcher& d, std::shared_ptr<Control> c) {
  d.add({"midi_start", false, [c](const Call& call) { return midi_start(*c, midi_system_from_env(), call.emit); }});
  d.add({"osc_start", false, [c](const Call& call) -> Outcome {
           Args a(call);
           auto port = a.u16("port");
           if (!port) return fail(port.error());
           auto lan = a.boolean("lan");
           if (!lan) return fail(lan.error());
           return osc_start(*c, *port, *lan, paced_sink_of(call.emit, call.emit_paced));
         }});
  d.add({"osc_stop", false, [c](const Call&) { return osc_stop(*c); }});
  d.add({"artnet_start", false, [c](const Call& call) -> Outcome {
           auto lan = Args(call).boolean("lan");
           if (!lan) return fail(lan.error());
           return artnet_start(*c, *lan, paced_sink_of(call.emit, call.emit_paced));
         }});
  d.add({"artnet_stop", false, [c](const Call&) { return artnet_stop(*c); }});
  d.add({"artnet_send", false, [c](const Call& call) -> Outcome {
           Args a(call);
           auto ip = a.text("ip");
           if (!ip) return fail(ip.error());
           auto universe = a.u16("universe");
           if (!universe) return fail(universe.error());
           auto data = a.bytes("data");
           if (!data) return fail(data.error());
           return artnet_send(*c, *ip, *universe, *data);
         }});
}

}  // namespace trelvix::control
