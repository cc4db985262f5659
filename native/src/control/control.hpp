// Service state of the live-control services (MIDI, OSC, Art-Net).
#pragma once

namespace trelvix::control {

struct Control {};

}  // namespace trelvix::control
