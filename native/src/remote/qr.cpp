/*
 * Encodes a text with libqrencode and writes the symbol as an SVG document with a white background
 * and one black path, in which each dark module is its own closed square.
 */
#include "qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "lib/oserror.hpp"

namespace trelvix::remote {

Result<std::string> qr_svg(const std::string& text) {
  // A null result is explained through errno, so a value left by an earlier call must be cleared
  // first; if it is still zero, the failure is reported as EINVAL.
  errno = 0;
  // The string encoder picks segment modes but stops at a NUL; such a text goes as bytes.
  QRcode* raw = text.find('\0') == std::string::npos
                    ? QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                    : QRcode_encodeData(static_cast<int>(text.size()),
                                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  if (!raw) return Error{errno == ERANGE ? "data too long" : os_error_text(errno ? errno : EINVAL)};
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(raw, QRcode_free);

  const int n = code->width;
  constexpr int quiet = 4;
  // Ceiling division: for n = 25 the side is 33 modules, (180 + 32) / 33 gives 6, and the image is
  // 198 pixels wide.
  const int module = std::max(1, (180 + n + 2 * quiet - 1) / (n + 2 * quiet));
  const std::string side = std::to_string(module * (n + 2 * quiet));
  const std::string m = std::to_string(module);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + side + "\" height=\"" + side +
      "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">"
      "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1)
        svg += "M" + std::to_string((x + quiet) * module) + "," + std::to_string((y + quiet) * module) + "h" + m +
               "v" + m + "h-" + m + "z";
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace trelvix::remote
