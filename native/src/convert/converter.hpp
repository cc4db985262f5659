// Video conversion through the FFmpeg command-line converter installed beside
// the program: lookup, encoder probe, ordered encode plans, output naming and
// the converter's progress and error streams.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/result.hpp"

namespace trelvix::convert {

inline constexpr const char* kNoConverter = "No se encontró el convertidor de video (ffmpeg). Reinstala Trelvix.";
inline constexpr const char* kNoFile = "No se encontró el archivo.";
inline constexpr const char* kNoEncoder = "Este convertidor no trae un codificador de video que sirva.";
inline constexpr const char* kFailedLead = "No se pudo convertir el video. ";

// Folders looked in, in order: those of `resource_folders` (lib/paths.hpp).
std::vector<std::string> converter_folders();

// In each folder, in order, "ffmpeg/ffmpeg", "resources/ffmpeg/ffmpeg" and
// "ffmpeg"; the first regular executable file (links followed) wins. The
// search path is never consulted.
Result<std::string> find_ffmpeg(const std::vector<std::string>& folders);

// Some line of the `-encoders` listing has `name` as its second field.
bool encoder_listed(std::string_view listing, std::string_view name);

struct EncodePlan {
  std::vector<std::string> video;
  std::vector<std::string> audio;
  std::string encoder;
  std::string ext;  // "mp4" or "webm"
};

// One plan per listed encoder, in the fixed order of preference.
std::vector<EncodePlan> plans_for(std::string_view listing);

// "<stem> (convertido).<ext>", and for n > 1 "<stem> (convertido <n>).<ext>":
// the names a conversion may take, in order; the stem is "video" for a path
// without a name.
std::string output_name(const std::string& input, const std::string& ext, int n = 1);

// The converter's arguments for one attempt, in their fixed order.
std::vector<std::string> command_line(const std::string& input, const EncodePlan& plan, const std::string& output);

// Seconds of a "Duration: 00:03:25.47, ..." error-stream line.
std::optional<double> duration_of(std::string_view line);

// Whole percent 0..99 of an "out_time_us=" / "out_time_ms=" progress line
// (both microseconds); nothing without a known duration or a number.
std::optional<int> progress_of(std::string_view line, double duration);

// A line of the converter's description of its input and output (indented,
// or one of its headings) rather than a message of its own.
bool listing_line(std::string_view line);

// A line that says the input itself cannot be converted (it cannot be read,
// or it has no picture): no other encoder would do better.
bool input_fault(std::string_view line, std::string_view input);

// The attempt's error text: what it says of the input first, then the
// converter's other messages, then the listing lines among the last ones, so
// a cut text still says why.
std::string error_detail(const std::vector<std::string>& faults, const std::vector<std::string>& errors,
                         const std::vector<std::string>& last);

// Emits `qz-convert` {id, pct}; a failed emit is dropped.
void emit_convert_progress(const EventSink& emit, const std::string& id, int pct);

struct WorkerPlaces {
  // Where outputs go when the input's own folder cannot be written.
  std::string fallback;
};
// "Convertidos" inside the application-data folder.
WorkerPlaces default_places();

// Converts `input` with the converter at `ffmpeg`; blocks until done. The
// full path of the converted file, or the operator's error text.
Result<std::string> convert_worker(const std::string& ffmpeg, const std::string& input,
                                   const std::function<void(int)>& progress, const WorkerPlaces& places);

// convert_available and convert_video.
void add_convert_commands(Dispatcher& d);

}  // namespace trelvix::convert
