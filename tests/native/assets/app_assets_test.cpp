// The program's own table: everything under src/, the vendor files included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "assets/assets.hpp"

using trelvix::assets::resolve;
namespace fs = std::filesystem;

namespace {

// TOP_DIR must be the folder that holds both src and node_modules, since the files on disk are
// what the table is compared with.
const fs::path kTop = TOP_DIR;

// Reads in binary mode so no byte is changed. A file that can't be opened gives an empty string,
// which then fails the comparison unless the asset is empty too.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Goes from disk to table only: an embedded entry that has no file under src would not be noticed
// here.
TEST(AppAssets, EveryFileOfTheFrontEndIsEmbedded) {
  const fs::path src = kTop / "src";
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    // The key is the path below src with forward slashes and a leading one, so src/a/b.js becomes
    // /a/b.js.
    std::string key = "/" + fs::relative(e.path(), src).generic_string();
    auto a = resolve(key);
    ASSERT_TRUE(a) << key;
    // Finding an answer proves little by itself, as resolving can fall back to index.html; equal
    // bytes show that the right file came back. EXPECT_TRUE also keeps whole file bodies out of
    // the failure message.
    EXPECT_TRUE(a->body == slurp(e.path())) << key;
    ++n;
  }
  // Without a lower bound the test would pass on a nearly empty tree; at least 201 files are
  // needed.
  EXPECT_GT(n, 200u);
}

// Folders copied whole from the npm packages.
TEST(AppAssets, VendorFoldersAreComplete) {
  const std::pair<const char*, const char*> folders[] = {
      {"node_modules/pdfjs-dist/cmaps", "/vendor/pdfjs/cmaps/"},
      {"node_modules/pdfjs-dist/standard_fonts", "/vendor/pdfjs/standard_fonts/"},
      {"node_modules/pdfjs-dist/wasm", "/vendor/pdfjs/wasm/"},
  };
  for (const auto& [from, prefix] : folders) {
    // Counted per folder, so one empty folder fails even when the others are full.
    size_t n = 0;
    // Doesn't go into subfolders or check the file type, so it relies on these folders being flat.
    // A missing folder throws, which fails the test.
    for (const auto& e : fs::directory_iterator(kTop / from)) {
      std::string key = prefix + e.path().filename().string();
      auto a = resolve(key);
      ASSERT_TRUE(a) << key;
      EXPECT_TRUE(a->body == slurp(e.path())) << key;
      ++n;
    }
    EXPECT_GT(n, 0u) << from;
  }
}

// The key starts with a slash but the source path must not: joining an absolute path to a
// filesystem path would replace the folder before it.
struct Vendored {
  const char* key;
  const char* from;  // under node_modules/
  const char* mime;
};

TEST(AppAssets, VendorFilesLoadWithTheirTypes) {
  // Browsers refuse a module script that isn't served with a JavaScript type.
  const char* js = "text/javascript; charset=utf-8";
  const char* bin = "application/octet-stream";
  // Browsers need exactly this type to compile WebAssembly while it downloads.
  const char* wasm = "application/wasm";
  const char* woff2 = "font/woff2";
  // The served path is not always the package path with a new prefix: the fonts of two packages
  // share /vendor/fonts/, so each file is listed with its source.
  const Vendored files[] = {
      {"/vendor/pdfjs/pdf.min.mjs", "pdfjs-dist/build/pdf.min.mjs", js},
      {"/vendor/pdfjs/pdf.worker.min.mjs", "pdfjs-dist/build/pdf.worker.min.mjs", js},
      {"/vendor/pdfjs/LICENSE", "pdfjs-dist/LICENSE", bin},
      {"/vendor/pdfjs/cmaps/78-EUC-H.bcmap", "pdfjs-dist/cmaps/78-EUC-H.bcmap", bin},
      {"/vendor/pdfjs/standard_fonts/LiberationSans-Regular.ttf",
       "pdfjs-dist/standard_fonts/LiberationSans-Regular.ttf", "font/ttf"},
      {"/vendor/pdfjs/wasm/openjpeg.wasm", "pdfjs-dist/wasm/openjpeg.wasm", wasm},
      {"/vendor/pdfjs/wasm/openjpeg_nowasm_fallback.js", "pdfjs-dist/wasm/openjpeg_nowasm_fallback.js", js},
      {"/vendor/selfie/selfie_segmentation.js", "@mediapipe/selfie_segmentation/selfie_segmentation.js", js},
      {"/vendor/selfie/selfie_segmentation.binarypb",
       "@mediapipe/selfie_segmentation/selfie_segmentation.binarypb", bin},
      {"/vendor/selfie/selfie_segmentation.tflite", "@mediapipe/selfie_segmentation/selfie_segmentation.tflite",
       bin},
      {"/vendor/selfie/selfie_segmentation_landscape.tflite",
       "@mediapipe/selfie_segmentation/selfie_segmentation_landscape.tflite", bin},
      {"/vendor/selfie/selfie_segmentation_solution_simd_wasm_bin.js",
       "@mediapipe/selfie_segmentation/selfie_segmentation_solution_simd_wasm_bin.js", js},
      {"/vendor/selfie/selfie_segmentation_solution_simd_wasm_bin.wasm",
       "@mediapipe/selfie_segmentation/selfie_segmentation_solution_simd_wasm_bin.wasm", wasm},
      {"/vendor/selfie/selfie_segmentation_solution_simd_wasm_bin.data",
       "@mediapipe/selfie_segmentation/selfie_segmentation_solution_simd_wasm_bin.data", bin},
      {"/vendor/selfie/selfie_segmentation_solution_wasm_bin.js",
       "@mediapipe/selfie_segmentation/selfie_segmentation_solution_wasm_bin.js", js},
      {"/vendor/selfie/selfie_segmentation_solution_wasm_bin.wasm",
       "@mediapipe/selfie_segmentation/selfie_segmentation_solution_wasm_bin.wasm", wasm},
      {"/vendor/fonts/inter-latin-400-normal.woff2", "@fontsource/inter/files/inter-latin-400-normal.woff2", woff2},
      {"/vendor/fonts/inter-latin-700-normal.woff2", "@fontsource/inter/files/inter-latin-700-normal.woff2", woff2},
      {"/vendor/fonts/sora-latin-600-normal.woff2", "@fontsource/sora/files/sora-latin-600-normal.woff2", woff2},
      {"/vendor/fonts/sora-latin-ext-800-normal.woff2", "@fontsource/sora/files/sora-latin-ext-800-normal.woff2",
       woff2},
  };
  for (const auto& f : files) {
    auto a = resolve(f.key);
    ASSERT_TRUE(a) << f.key;
    EXPECT_EQ(a->mime, f.mime) << f.key;
    EXPECT_TRUE(a->body == slurp(kTop / "node_modules" / f.from)) << f.key;
  }
  // The style sheet is not compared with a file on disk; its type and one font family it must
  // declare are checked instead.
  auto css = resolve("/vendor/fonts/fonts.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->mime, "text/css; charset=utf-8");
  EXPECT_NE(css->body.find("font-family: 'Sora'"), std::string::npos);
}

}  // namespace
