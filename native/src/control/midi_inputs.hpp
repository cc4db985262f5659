// Every MIDI input of the machine, opened together. Each port's callback runs
// on the MIDI system's thread (JACK's real-time one included), so it only
// updates its clock and queues the result; a pump thread sends the events.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.hpp"

namespace trelvix::control {

struct MidiPort;

// The MIDI system: ALSA's sequencer, or JACK when TRELVIX_MIDI_API=jack.
enum class MidiSystem { alsa, jack };
MidiSystem midi_system_from_env();

class MidiInputs {
 public:
  MidiInputs();
  MidiInputs(const MidiInputs&) = delete;
  MidiInputs& operator=(const MidiInputs&) = delete;
  ~MidiInputs();

  // Closes every open input, then opens each one the system lists. One text
  // per port, in device order: its name, or "<name> (ocupado por otro programa)".
  std::vector<std::string> reopen(MidiSystem api, const EventSink& emit);

  std::size_t open_count() const { return ports_.size(); }

 private:
  void close();
  void pump(EventSink emit);

  std::vector<std::unique_ptr<MidiPort>> ports_;
  int wake_fd_ = -1;  // eventfd: callbacks signal it, the pump waits on it
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace trelvix::control
