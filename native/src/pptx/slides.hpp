// Slide export: a presentation becomes numbered PNG images through the
// presentation software installed beside the program (LibreOffice Impress
// headless, then poppler's pdftoppm), driven by a fixed script.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace trelvix::pptx {

// The short codes the front end maps to its messages.
inline constexpr const char* kNoOffice = "sin_powerpoint";
inline constexpr const char* kCannotOpen = "no_se_pudo_abrir";
inline constexpr const char* kTooSlow = "tardo_demasiado";
inline constexpr const char* kNoSlides = "sin_diapositivas";

// The exported image width: 640 for anything smaller, 1920 for anything larger.
std::uint32_t clamp_width(std::uint32_t width);

// Whether the file name's extension (after the last ".", none when the name
// starts with its only ".") is ppt, pptx or ppsx in any letter case.
bool presentation_name(std::string_view path);

// Full paths of the folder's entries named *.png (lower case only); unreadable
// entries are skipped. Fails with the system's text when the folder cannot be listed.
Result<std::vector<std::string>> collect_pngs(const std::string& dir);

// Ascending by the bytes of the texts, a prefix first.
void sort_paths(std::vector<std::string>& paths);

// The outside programs the script runs, as absolute paths ("" when not found).
struct OfficeTools {
  std::string soffice;
  std::string pdftoppm;
  std::string pdfinfo;
};

// Folders looked in, in order: those of `resource_folders` (lib/paths.hpp).
// Never the search path.
std::vector<std::string> tool_folders();

// In each folder, in order, "office/<name>", "resources/office/<name>" and
// "<name>"; the first executable file wins.
OfficeTools find_office_tools(const std::vector<std::string>& folders);

struct ExportLimits {
  std::chrono::milliseconds time{240000};
  std::chrono::milliseconds poll{200};
};

// The fixed script (POSIX shell). Reads QZ_SOURCE, QZ_TARGET, QZ_WIDTH,
// QZ_WORK, QZ_PROFILE, QZ_OFFICE, QZ_PDFTOPPM, QZ_PDFINFO; exits 0 when done,
// 3 when the presentation software is missing, 4 when opening or exporting fails.
extern const char* const kExportScript;

// Runs the script on `source` into the deck folder `target` at `width`
// (clamped) and returns the PNG paths, sorted. The script and everything it
// started form one process group, which is ended whole at the time limit.
Result<std::vector<std::string>> export_slides(const std::string& source, const std::string& target,
                                               std::uint32_t width, const OfficeTools& tools,
                                               const ExportLimits& limits = {});

}  // namespace trelvix::pptx
