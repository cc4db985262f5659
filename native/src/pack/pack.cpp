/*
 * Registers the four file commands and translates between their named arguments, the pack
 * functions and JSON answers. The three handlers written here read their arguments first and
 * return the first error through fail, so the file work starts only with complete arguments.
 * write_bytes is registered directly, since it reads the call's headers and raw body itself.
 */
#include "pack.hpp"

#include "listing.hpp"
#include "packing.hpp"
#include "rawwrite.hpp"

namespace trelvix {

namespace {

Json texts_json(std::vector<std::string> v) {
  Json out = Json::array();
  for (auto& s : v) out.push_back(std::move(s));
  return out;
}

}  // namespace

void add_pack_commands(Dispatcher& d) {
  // Off the shell's thread: a large replaced file waits for the disk (fsync),
  // which would hold up every window's drawing.
  d.add({"write_bytes", true, pack::write_bytes});

  d.add({"files_exist", false, [](const Call& c) -> Outcome {
           auto files = Args(c).texts("files");
           if (!files) return fail(files.error());
           Json out = Json::array();
           // Answers keep the order of the input, so the caller matches them by position.
           for (bool b : pack::files_exist(*files)) out.push_back(b);
           return out;
         }});

  d.add({"list_media", true, [](const Call& c) -> Outcome {
           auto dir = Args(c).text("dir");
           if (!dir) return fail(dir.error());
           auto listing = pack::list_media(*dir);
           if (!listing) return fail(listing.error());
           Json out = Json::object();
           out["folders"] = texts_json(std::move(listing->folders));
           out["files"] = texts_json(std::move(listing->files));
           return out;
         }});

  d.add({"pack_media", true, [](const Call& c) -> Outcome {
           Args a(c);
           auto files = a.texts("files");
           if (!files) return fail(files.error());
           auto dest = a.text("dest");
           if (!dest) return fail(dest.error());
           auto answers = pack::pack_media(*files, *dest);
           // An input that is not a regular file is no error here: it shows up as "" in the
           // answers. An error ends the command without a list, though copies already made stay in
           // the folder.
           if (!answers) return fail(answers.error());
           return texts_json(std::move(*answers));
         }});
}

}  // namespace trelvix
