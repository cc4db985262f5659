#include "midi.hpp"

#include <cmath>

namespace trelvix::control {

MidiEvent MidiClock::on_message(const std::uint8_t* b, std::size_t len, Clock::time_point now) {
  MidiEvent e;
  if (len == 0) return e;
  if (b[0] == 0xF8) {
    if (++ticks_ < kTicksPerBeat) return e;
    ticks_ = 0;
    const double ms = now > mark_ ? std::chrono::duration<double, std::milli>(now - mark_).count() : 0.0;
    mark_ = now;  // moves even when the beat is refused, so a return to a sane tempo measures right
    if (ms > 100.0 && ms < 3000.0) {
      e.kind = MidiEvent::Kind::beat;
      e.bpm = 60000.0 / ms;
    }
    return e;
  }
  if (b[0] == 0xFA) {
    ticks_ = 0;
    mark_ = now;
    e.kind = MidiEvent::Kind::start;
    return e;
  }
  if (len >= 3 && b[0] >= 0x80 && b[0] < 0xF0) {
    e.kind = MidiEvent::Kind::channel;
    e.bytes = {b[0], b[1], b[2]};
  }
  return e;
}

std::pair<std::string, Json> midi_event_message(const MidiEvent& e) {
  auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  switch (e.kind) {
    case MidiEvent::Kind::channel: {
      Json bytes = Json::array({e.bytes[0], e.bytes[1], e.bytes[2]});
      if (e.at > 0) bytes.push_back(e.at);
      return {"qz-midi", std::move(bytes)};
    }
    case MidiEvent::Kind::beat: return {"qz-midiclock", Json::array({number(e.bpm), "beat"})};
    case MidiEvent::Kind::start: return {"qz-midiclock", Json::array({0.0, "start"})};
    case MidiEvent::Kind::none: break;
  }
  return {"", nullptr};
}

}  // namespace trelvix::control
