// The front end compiled into the program: every file of src/ (vendor files
// included), looked up by request path.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace trelvix::assets {

struct Asset {
  std::string body;
  std::string mime;
};

// Resolves a page request path (query already stripped): p, then p + ".html",
// then p + "/index.html", then "/index.html". Keys begin with "/" and match
// exactly. Each hit is decompressed afresh; nothing is cached.
std::optional<Asset> resolve(std::string_view request_path);

}  // namespace trelvix::assets
