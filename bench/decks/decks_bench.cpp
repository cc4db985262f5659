// Times one slide export as the command runs it: the office tools found
// beside the program, the fixed script, the PNGs listed and sorted.
//   decks_bench <presentation> <out folder> <width>
// Prints "<seconds> <images> <width>x<height of the first image>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pptx/slides.hpp"

namespace {

std::pair<unsigned, unsigned> png_size(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char b[24] = {};
  f.read(reinterpret_cast<char*>(b), sizeof b);
  auto be = [&b](int at) { return (unsigned(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };
  return {be(16), be(20)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: decks_bench <presentation> <out folder> <width>\n");
    return 2;
  }
  namespace pptx = trelvix::pptx;
  auto tools = pptx::find_office_tools(pptx::tool_folders());
  if (tools.soffice.empty()) {
    std::fprintf(stderr, "office tools not found (scripts/setup links them into resources/office)\n");
    return 1;
  }
  std::filesystem::create_directories(argv[2]);
  const auto t0 = std::chrono::steady_clock::now();
  auto got = pptx::export_slides(argv[1], argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])), tools);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!got) {
    std::fprintf(stderr, "export failed: %s\n", got.error().c_str());
    return 1;
  }
  auto [w, h] = got->empty() ? std::pair<unsigned, unsigned>{0, 0} : png_size(got->front());
  std::printf("%.3f %zu %ux%u\n", secs, got->size(), w, h);
  return 0;
}
