// The QR code that takes a phone to the remote, as an SVG document.
#pragma once
#include <string>

#include "lib/result.hpp"

namespace trelvix::remote {

// Level M, the shortest mix of segment modes and the smallest version that
// holds the text, a quiet zone of 4 modules, modules of
// max(1, ceil(180 / (n + 8))) pixels. "data too long" past version 40.
Result<std::string> qr_svg(const std::string& text);

}  // namespace trelvix::remote
