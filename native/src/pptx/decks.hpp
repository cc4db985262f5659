// Deck folders: where the images of one imported slide deck live.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace trelvix::pptx {

// 1 to 20 bytes, each an ASCII letter or digit (decks are named by uid()).
bool valid_deck_name(std::string_view deck);

// "<page>.<ext>" with the page written with at least three digits: 007.jpg, 1000.jpg.
std::string page_file(std::uint32_t page, std::string_view ext);

// <app data>/pdf/<deck>, created with every missing parent. Errors: "nombre no
// válido" for a bad name, the system's text when the folder cannot be made.
Result<std::string> deck_dir(const std::string& app_data, const std::string& deck);

// The path of page `page` of the deck as a JPEG; the folder is made, the file is not.
Result<std::string> slide_path(const std::string& app_data, const std::string& deck, std::uint32_t page);

}  // namespace trelvix::pptx
