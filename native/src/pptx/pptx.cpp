/*
 * Registers the two slide-deck commands and takes a presentation from its argument checks to a
 * JSON list of image paths. pptx_export checks the source, then makes the deck's folder, then runs
 * export_slides through the given runtime, or in place when there is none.
 */
#include "pptx.hpp"

#include <sys/stat.h>

#include <exception>

#include "decks.hpp"
#include "lib/paths.hpp"
#include "lib/tasks.hpp"

namespace trelvix {

namespace pptx {

namespace {

bool regular_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Outcome pptx_export(const std::string& app_data, const std::string& source, const std::string& deck,
                    std::uint32_t width, const OfficeTools& tools, TaskRuntime* runtime,
                    const ExportLimits& limits) {
  // Checked before deck_dir, so a refused source leaves no new deck folder behind.
  if (!presentation_name(source) || !regular_file(source)) return fail(kCannotOpen);
  auto dir = deck_dir(app_data, deck);
  if (!dir) return fail(dir.error());
  // Captures the locals by reference, so the work must be over before this function returns.
  auto work = [&]() -> Result<std::vector<std::string>> {
    try {
      return export_slides(source, *dir, width, tools, limits);
    } catch (const std::exception& e) {
      // Standard exceptions become an ordinary error here, inside the work, and do not travel
      // through the runtime.
      return Error{e.what()};
    }
  };
  auto paths = runtime ? runtime->run_blocking(work) : work();
  if (!paths) return fail(paths.error());
  Json out = Json::array();
  for (auto& p : *paths) out.push_back(std::move(p));
  return out;
}

}  // namespace pptx

void add_pptx_commands(Dispatcher& d) {
  d.add({"slide_path", false, [](const Call& c) -> Outcome {
           Args a(c);
           auto deck = a.text("deck");
           if (!deck) return fail(deck.error());
           auto page = a.u32("page");
           if (!page) return fail(page.error());
           // Asking for a path also creates the deck's folder.
           auto path = pptx::slide_path(app_data_dir(), *deck, *page);
           if (!path) return fail(path.error());
           return Json(*path);
         }});

  // The handler keeps this pointer, so the runtime must live as long as the command can be called.
  TaskRuntime* runtime = &d.tasks();
  d.add({"pptx_export", true, [runtime](const Call& c) -> Outcome {
           Args a(c);
           auto source = a.text("source");
           if (!source) return fail(source.error());
           auto deck = a.text("deck");
           if (!deck) return fail(deck.error());
           auto width = a.u32("width");
           if (!width) return fail(width.error());
           // The width goes on as given; export_slides clamps it to 640 to 1920, so 100 is
           // exported as 640.
           return pptx::pptx_export(app_data_dir(), *source, *deck, *width,
                                    pptx::find_office_tools(pptx::tool_folders()), runtime);
         }});
}

}  // namespace trelvix
