/*
 * Checks the QR drawing by reading it back: the SVG from qr_svg is turned into a PNG and decoded
 * by separate programs, and the text must match what went in. The other tests measure the
 * drawing's geometry and follow remote_start, which puts the code in its answer and must leave
 * nothing listening when the text is too long. rsvg-convert and zbarimg have to be installed.
 */
#include "remote/qr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstring>

#include "client.hpp"
#include "lib/tasks.hpp"
#include "remote/remote.hpp"

using namespace trelvix;

namespace {

// Rasterises the SVG and reads it back with an independent decoder.
std::string decode(const std::string& svg) {
  auto dir = std::filesystem::temp_directory_path() / ("qr-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "code.svg") << svg;
  wire::run("rsvg-convert -o " + (dir / "code.png").string() + " " + (dir / "code.svg").string());
  std::string text = wire::run("zbarimg -q --raw " + (dir / "code.png").string());
  std::filesystem::remove_all(dir);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int attribute(const std::string& svg, const char* name) {
  // The leading space keeps width from matching inside a longer name such as stroke-width. The 3
  // added below skips that space, the equals sign and the quote; atoi stops at the closing quote.
  auto at = svg.find(std::string(" ") + name + "=\"");
  EXPECT_NE(at, std::string::npos) << name;
  return at == std::string::npos ? 0 : std::atoi(svg.c_str() + at + std::strlen(name) + 3);
}

}  // namespace

TEST(RemoteQr, DecodesToTheAddressWithThePin) {
  for (std::string text : {"http://192.168.1.20:7777/#048213", "http://127.0.0.1:65535/#abcdefghijklmnop"}) {
    auto svg = remote::qr_svg(text);
    ASSERT_TRUE(svg.ok());
    EXPECT_EQ(decode(*svg), text);
  }
}

TEST(RemoteQr, DocumentShapeAndModuleSize) {
  auto svg = *remote::qr_svg("http://192.168.1.20:7777/#048213");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), 5);  // declaration, svg, rect, path, end of svg
  int side = attribute(svg, "width");
  EXPECT_EQ(attribute(svg, "height"), side);
  EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) + "\""), std::string::npos);
  // The first dark module is the corner of the finder pattern, just past the quiet zone.
  auto path = svg.find(" d=\"M");
  ASSERT_NE(path, std::string::npos);
  int x = 0, y = 0, module = 0;
  ASSERT_EQ(std::sscanf(svg.c_str() + path, " d=\"M%d,%dh%dv", &x, &y, &module), 3);
  EXPECT_EQ(x, 4 * module);
  EXPECT_EQ(y, 4 * module);
  ASSERT_EQ(side % module, 0);
  // The quiet zone takes four modules on both sides, 8 in all. What is left must be a QR size: 21,
  // 25, 29 and so on, in steps of 4.
  int n = side / module - 8;
  EXPECT_EQ((n - 17) % 4, 0);
  // The module is the smallest whole size that brings the side to 180: with n = 25, 180 / 33
  // rounds up to 6 and the side is 198.
  EXPECT_EQ(module, std::max(1, static_cast<int>(std::ceil(180.0 / (n + 8)))));
  EXPECT_GE(side, 180);
}

TEST(RemoteQr, TooMuchTextIsRefused) {
  auto r = remote::qr_svg(std::string(3000, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "data too long");
}

TEST(RemoteQr, StartGivesTheCodeOfUrlAndPinAndStopsAgainWhenItCannot) {
  TaskRuntime rt{1, 1};
  Dispatcher d{rt};
  auto remote = std::make_shared<remote::Remote>();
  remote::add_commands(d, remote);
  auto call = [&](Json args) {
    Call c;
    c.name = "remote_start";
    c.payload = std::move(args);
    // Starts as a failure, so a callback that has not run by the time dispatch returns shows up as
    // a failed call.
    Outcome out = fail("");
    d.dispatch(std::move(c), [&](Outcome o) { out = std::move(o); });
    return out;
  };
  auto r = call({{"port", 0}, {"pin", "048213"}, {"lan", false}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(decode((*r)["qr"]), std::string((*r)["url"]) + "#048213");
  std::string url = (*r)["url"];
  auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  // Uses the port the first start was given, so the connection attempt below would also notice
  // that first server still running.
  auto too_long = call({{"port", port}, {"pin", std::string(3000, 'x')}, {"lan", false}});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "data too long");
  EXPECT_FALSE(wire::Conn(port).connected());
}
