// Service state of the live-control services (MIDI, OSC, Art-Net) and the
// commands that start, stop and use them.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "control/listener.hpp"
#include "control/midi_inputs.hpp"
#include "control/udp.hpp"
#include "lib/dispatch.hpp"
#include "lib/lock.hpp"

namespace trelvix::control {

struct Control {
  Poisonable<MidiInputs> midi;                      // open MIDI input connections
  Poisonable<std::optional<UdpSocket>> artnet_out;  // the sender's socket, made by the first send
  ListenerSlot osc;                                 // OSC receiver
  ListenerSlot artnet;                              // Art-Net receiver
};

Outcome midi_start(Control& c, MidiSystem api, const EventSink& emit);

// Receivers hand their events to `emit` through a bounded mailbox (mailbox.hpp).
Outcome osc_start(Control& c, std::uint16_t port, bool lan, const PacedSink& emit);
Outcome osc_stop(Control& c);

Outcome artnet_start(Control& c, bool lan, const PacedSink& emit);
Outcome artnet_stop(Control& c);
Outcome artnet_send(Control& c, const std::string& ip, std::uint16_t universe, const Bytes& data);

void add_control_commands(Dispatcher& d, std::shared_ptr<Control> c);

}  // namespace trelvix::control
