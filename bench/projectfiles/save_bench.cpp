// Helper of bench/projectfiles/autosave.js: the native side of the
// autosave's file copy, the safe save of one text over an existing file.
//   save_bench <text file> <target> <runs>
// Prints the median and the largest time of one save in ms as JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/safesave.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const int runs = std::max(1, std::atoi(argv[3]));
  std::vector<double> ms;
  for (int i = 0; i < runs + 1; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = trelvix::save_file(argv[2], text);
    auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // the first makes the file
  }
  std::sort(ms.begin(), ms.end());
  std::printf("{\"saveMedianMs\":%.2f,\"saveMaxMs\":%.2f}\n", ms[ms.size() / 2], ms.back());
  return 0;
}
