#include "assets/assets.hpp"

#include "assets/table.hpp"

namespace trelvix::assets {

// Generated from src/ at build time.
const Table& app_table();

std::optional<Asset> resolve(std::string_view request_path) {
  return resolve(app_table(), request_path);
}

}  // namespace trelvix::assets
