// The slide-deck commands: slide_path (where a PDF page image goes) and
// pptx_export (a presentation exported to images in its deck folder).
#pragma once
#include <string>

#include "lib/dispatch.hpp"
#include "slides.hpp"

namespace trelvix {

namespace pptx {

// The whole command: extension and file check, deck folder, export on the
// blocking pool (when a runtime is given) and its answer.
Outcome pptx_export(const std::string& app_data, const std::string& source, const std::string& deck,
                    std::uint32_t width, const OfficeTools& tools, TaskRuntime* runtime,
                    const ExportLimits& limits = {});

}  // namespace pptx

// Installs slide_path and pptx_export; the application-data folder and the
// office tools are looked up per call.
void add_pptx_commands(Dispatcher& d);

}  // namespace trelvix
