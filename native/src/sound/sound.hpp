// Sound devices for a web view that cannot choose them itself: the devices
// the sound server offers, the room output (every playback stream of the
// program's page processes is moved to the chosen sink, new ones as they
// appear) and sounds played straight into one sink (the headphone cue, the
// device test tone).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "lib/dispatch.hpp"

namespace trelvix::sound {

struct Device {
  std::string id;    // the sound server's name of the sink or source
  std::string name;  // its description
};

struct Devices {
  std::vector<Device> outputs;
  std::vector<Device> inputs;  // capture sources, monitors left out
};

class Sound;

// Opens the connection to the sound server on first use; nullptr-safe calls.
std::shared_ptr<Sound> make_sound();

// Whether pid is a strict descendant of ancestor (read from /proc).
bool descends_from(int pid, int ancestor);

Result<Devices> list_devices(Sound& s);
// The room output: empty = the server's default. False (and the default
// used) when the sink does not exist.
Result<bool> route(Sound& s, const std::string& sink);
// Plays a media file's sound into the sink from its start; replaces any cue.
Result<bool> play_cue(Sound& s, const std::string& path, const std::string& sink);
void stop_cue(Sound& s);
// A short 660 Hz tone into the sink (empty = default).
Result<bool> beep(Sound& s, const std::string& sink);

}  // namespace trelvix::sound

namespace trelvix {
// sound_devices, sound_route, sound_cue, sound_cue_stop, sound_beep.
void add_sound_commands(Dispatcher& d);
}  // namespace trelvix
