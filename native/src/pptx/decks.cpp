/*
 * Builds the paths of a deck's page images and creates the folder that holds them. slide_path goes
 * through deck_dir, which checks the deck's name before joining it to the path: with only letters
 * and digits let through, a name cannot carry a slash or ".." into another folder.
 */
#include "decks.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "lib/oserror.hpp"

namespace trelvix::pptx {

bool valid_deck_name(std::string_view deck) {
  if (deck.empty() || deck.size() > 20) return false;
  for (char c : deck) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

std::string page_file(std::uint32_t page, std::string_view ext) {
  // The largest 32-bit page number has ten digits, so 16 bytes hold it with the closing NUL.
  char num[16];
  std::snprintf(num, sizeof num, "%03u", static_cast<unsigned>(page));
  return std::string(num) + "." + std::string(ext);
}

Result<std::string> deck_dir(const std::string& app_data, const std::string& deck) {
  if (!valid_deck_name(deck)) return Error{"nombre no válido"};
  const std::filesystem::path dir = std::filesystem::path(app_data) / "pdf" / deck;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{os_error_text(ec)};
  // create_directories reports success when the last part exists as a file.
  if (!std::filesystem::is_directory(dir, ec)) return Error{os_error_text(ec ? ec.value() : ENOTDIR)};
  return dir.string();
}

Result<std::string> slide_path(const std::string& app_data, const std::string& deck, std::uint32_t page) {
  auto dir = deck_dir(app_data, deck);
  if (!dir) return Error{dir.error()};
  return *dir + "/" + page_file(page, "jpg");
}

}  // namespace trelvix::pptx
