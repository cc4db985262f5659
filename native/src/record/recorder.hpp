// Recording through the FFmpeg converter beside the program: the page hands
// over its pictures with their times and raw sound, the converter muxes H.264
// and AAC into fragmented MP4 on its standard output, and the page takes what
// has been muxed since its last take. The pictures are either H.264 that the
// page encoded itself (access units with their own times, muxed as they are)
// or JPEG frames that the converter encodes.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/child.hpp"
#include "lib/dispatch.hpp"
#include "lib/result.hpp"
#include "record/tstream.hpp"

namespace trelvix::record {

inline constexpr const char* kNotRecording = "No hay ninguna grabación en curso.";
inline constexpr const char* kNotJpeg = "El cuadro no es una imagen JPEG.";
inline constexpr const char* kNotH264 = "El cuadro no es video H.264.";
inline constexpr const char* kNoSound = "Esta grabación no lleva sonido.";
inline constexpr const char* kStoppedLead = "El convertidor de video se detuvo. ";

inline constexpr int kFps = 30;

struct Options {
  std::uint32_t bits = 8000000;  // video bits per second
  std::uint32_t rate = 0;        // sound samples per second; 0 records no sound
  std::uint32_t channels = 2;    // interleaved signed 16-bit little-endian
  bool h264 = false;             // pictures come encoded (Annex B); else JPEG
};

// The converter's arguments: frames on descriptor 3, sound on descriptor 4.
std::vector<std::string> command_line(const Options& o);

// How many times a frame taken at `at_ms` is written so that the frame count
// follows the clock at kFps: 0 when its slot is already filled, else the
// slots from `next` up to its own.
std::uint64_t copies_for(double at_ms, std::uint64_t next);

// Whether Annex B bytes begin a picture a decoder can start from: their
// first slice is an IDR slice. False for bytes without a start code.
bool starts_stream(const Bytes& unit);

// Where a block of `count` samples that belongs at sample `at` of the sound
// track goes when `written` samples are in it: `silence` samples first fill
// the gap before it, and its first `skip` samples are dropped because the
// track is already past them.
struct SoundPlace {
  std::uint64_t silence = 0;
  std::uint64_t skip = 0;
};
SoundPlace place_sound(std::uint64_t written, std::uint64_t at, std::uint64_t count);

// One converter run.
class Recording {
 public:
  static Result<std::unique_ptr<Recording>> start(const std::string& ffmpeg, const Options& o);
  ~Recording();  // a run that was not finished is ended at once
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // A frame taken `at_ms` after the start. Frames that come too fast share a
  // slot; a gap is filled by repeating the frame, so dropped frames never
  // shorten the recording.
  Result<bool> frame(Bytes jpeg, double at_ms);
  // One H.264 access unit encoded by the page, shown from `at_ms` until the
  // next one: units keep their own times, so an uneven frame rate needs no
  // repeated pictures. Behind a converter that falls back, units are dropped
  // up to the next IDR unit, so no picture decodes from a missing one.
  Result<bool> unit(const Bytes& annexb, double at_ms);
  // Interleaved samples in the recording's format, placed at sample `at` of
  // the sound track (or after the sound before them when `at` is negative):
  // missing sound becomes silence at its place, sound overlapping what is
  // already in the track is dropped, and so is sound far ahead of the frames.
  Result<bool> sound(Bytes pcm, std::int64_t at = -1);
  // What has been muxed since the last take; an error once the converter has
  // stopped on its own.
  Result<Bytes> take();
  // Ends the inputs and waits (at most `limit`) for the converter to finish;
  // the last muxed bytes. With `end_ms` the last frame lasts until then, so a
  // slow frame rate does not cut the recording short, and silence fills the
  // sound track up to then.
  Result<Bytes> finish(std::chrono::milliseconds limit, double end_ms = -1);

 private:
  Recording(convert::Child child, const Options& o);
  struct Feed;
  void keep_sound_up();
  void reader_done();
  std::string failure() const;
  void end_now();
  // Sound bytes up to `ms` on the recording's clock; silence fills the track
  // up to there.
  std::uint64_t bytes_at(double ms) const;
  void silence_to(double ms);

  convert::Child child_;
  Options opts_;
  std::unique_ptr<Feed> video_, audio_;
  std::thread out_reader_, err_reader_;

  mutable std::mutex m_;
  std::condition_variable ended_cv_;
  Bytes muxed_;
  int readers_done_ = 0;
  bool ended_ = false;  // the converter closed its output and its error stream
  std::string last_line_;

  std::shared_ptr<const Bytes> last_frame_;
  std::uint64_t next_slot_ = 0;
  double clock_ms_ = 0;
  std::uint64_t sound_bytes_ = 0;
  bool finished_ = false;
  bool skipping_ = false;  // units are dropped until the next IDR unit
  TransportStream ts_;
};

// rec_start, rec_frame, rec_sound, rec_take and rec_stop; one recording at a
// time, a new start ends the one before.
void add_record_commands(Dispatcher& d);

}  // namespace trelvix::record
