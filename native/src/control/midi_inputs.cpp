/*
 * Opens the listed MIDI inputs, turns their messages into MidiEvent values on the library's
 * callback thread and sends them on from one pump thread. reopen() lists the names, gives each its
 * own MidiPort and starts the pump if at least one opened. A callback pushes into its port's
 * queue, then signals the eventfd that the ports share; the pump wakes, checks stop_ and empties
 * the queues. close() joins the pump before it destroys the ports the pump walks, and closes the
 * eventfd last because callbacks write to it.
 */
#include "midi_inputs.hpp"

#include <poll.h>
#include <rtmidi/RtMidi.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "control/events.hpp"
#include "lib/wallclock.hpp"
#include "control/midi.hpp"

namespace trelvix::control {

namespace {

constexpr const char* kClientName = "Trelvix";
constexpr const char* kBusy = " (ocupado por otro programa)";

RtMidi::Api rtmidi_system(MidiSystem api) { return api == MidiSystem::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA; }

// RtMidi reports through this instead of printing and throwing once it is set.
void note_failure(RtMidiError::Type type, const std::string&, void* flag) {
  // DEBUG_WARNING is the one type let through; a plain WARNING already marks the port as failed.
  if (type != RtMidiError::DEBUG_WARNING) static_cast<std::atomic<bool>*>(flag)->store(true);
}

void ignore_failure(RtMidiError::Type, const std::string&, void*) {}

// The inputs the system lists now; unreadable names are left out.
std::vector<std::string> list_inputs(RtMidi::Api api) {
  std::vector<std::string> names;
  try {
    RtMidiIn lister(api, kClientName);
    // The constructor runs before this is set, so its errors still throw and reach the catch
    // below.
    lister.setErrorCallback(ignore_failure);
    for (unsigned i = 0, n = lister.getPortCount(); i < n; ++i) {
      std::string name = lister.getPortName(i);
      if (!name.empty()) names.push_back(std::move(name));
    }
  } catch (const RtMidiError&) {
    names.clear();  // no MIDI system: no inputs
  }
  return names;
}

}  // namespace

struct MidiPort {
  std::unique_ptr<RtMidiIn> in;
  MidiClock clock;
  SpscRing<MidiEvent, 512> queue;
  // Borrowed from MidiInputs, which closes it; the port must not.
  int wake_fd = -1;
  std::atomic<bool> failed{false};
};

namespace {

void on_message(double, std::vector<unsigned char>* msg, void* user) {
  auto* port = static_cast<MidiPort*>(user);
  MidiEvent e = port->clock.on_message(msg->data(), msg->size(), MidiClock::Clock::now());
  if (e.kind == MidiEvent::Kind::channel) e.at = wall_ms();
  // An event the queue refuses is dropped here, without blocking the MIDI thread or waking the
  // pump.
  if (e.kind == MidiEvent::Kind::none || !port->queue.push(e)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(port->wake_fd, &one, sizeof one);  // non-blocking eventfd
}

// Opens the port listed under `name`, found again by name in case the
// system's numbering moved since the listing.
bool open_port(MidiPort& port, RtMidi::Api api, const std::string& name) {
  try {
    port.in = std::make_unique<RtMidiIn>(api, kClientName);
    port.in->setErrorCallback(note_failure, &port.failed);
    // Starts at the port count, which stands for "not found" if no name matches.
    unsigned index = port.in->getPortCount();
    for (unsigned i = 0; i < port.in->getPortCount(); ++i)
      if (port.in->getPortName(i) == name) {
        index = i;
        break;
      }
    if (index == port.in->getPortCount() || port.failed) return false;
    // RtMidi filters timing messages out by default; they are let through here so that they reach
    // the port's clock.
    port.in->ignoreTypes(/*sysex*/ true, /*timing*/ false, /*active sensing*/ true);
    // The clock and the callback are in place before openPort, since messages may arrive as soon
    // as the port is open.
    port.clock = MidiClock(MidiClock::Clock::now());
    port.in->setCallback(on_message, &port);
    port.in->openPort(index, "Trelvix Input");
    return !port.failed && port.in->isPortOpen();
  } catch (const RtMidiError&) {
    return false;
  }
}

}  // namespace

MidiSystem midi_system_from_env() {
  const char* v = std::getenv("TRELVIX_MIDI_API");
  return v && std::strcmp(v, "jack") == 0 ? MidiSystem::jack : MidiSystem::alsa;
}

MidiInputs::MidiInputs() = default;
MidiInputs::~MidiInputs() { close(); }

void MidiInputs::close() {
  if (pump_.joinable()) {
    // Set before the write, so that the pump finds it true when this wakes it.
    stop_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_fd_, &one, sizeof one);
    pump_.join();
  }
  ports_.clear();  // closing a port ends its callbacks
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
  stop_.store(false);
}

std::vector<std::string> MidiInputs::reopen(MidiSystem api, const EventSink& emit) {
  close();
  std::vector<std::string> result;
  // Without the sequencer device the ALSA library would only print errors.
  if (api == MidiSystem::alsa && ::access("/dev/snd/seq", F_OK) != 0) return result;
  const RtMidi::Api rt = rtmidi_system(api);
  const std::vector<std::string> names = list_inputs(rt);
  if (names.empty()) return result;

  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  for (const std::string& name : names) {
    auto port = std::make_unique<MidiPort>();
    port->wake_fd = wake_fd_;
    // Without an eventfd no port is tried, and each name is reported with the suffix.
    if (wake_fd_ >= 0 && open_port(*port, rt, name)) {
      ports_.push_back(std::move(port));
      result.push_back(name);
    } else {
      result.push_back(name + kBusy);
    }
  }
  if (ports_.empty()) return result;
  try {
    // Started once ports_ is complete: the pump walks the vector without a lock, so it must not
    // change until close() has joined the thread.
    pump_ = std::thread(&MidiInputs::pump, this, emit);
  } catch (const std::system_error&) {
    // Without the pump nothing would be heard: report every port as not open.
    close();
    for (std::size_t i = 0; i < names.size(); ++i) result[i] = names[i] + kBusy;
  }
  return result;
}

void MidiInputs::pump(EventSink emit) {
  pollfd p{wake_fd_, POLLIN, 0};
  for (;;) {
    ::poll(&p, 1, -1);
    std::uint64_t count;
    // Resets the counter before the queues are emptied, so an event pushed during the emptying
    // signals again and is not left waiting.
    [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
    // Checked before the queues, so events still queued at close() are discarded.
    if (stop_.load()) return;
    MidiEvent e;
    for (auto& port : ports_)
      while (port->queue.pop(e)) {
        auto [name, payload] = midi_event_message(e);
        send_event(emit, name, std::move(payload));
      }
  }
}

}  // namespace trelvix::control
