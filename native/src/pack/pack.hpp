// The file commands of the show: write_bytes, files_exist, list_media, pack_media.
#pragma once
#include "lib/dispatch.hpp"

namespace trelvix {

void add_pack_commands(Dispatcher& d);

}  // namespace trelvix
