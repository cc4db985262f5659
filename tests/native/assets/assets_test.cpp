/*
 * Checks looking up, unpacking and resolving assets against the fixture files on disk, which serve
 * as the expected content. A key leads to an entry, the entry to its unpacked bytes, and a request
 * path, through a chain of fallbacks, to a body with its type. A filled and an empty table stand
 * apart from the program's own assets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "assets/table.hpp"

namespace trelvix::assets {
// Declared by hand, so names and namespace must match the definitions or the link fails.
const Table& fixture_table();
const Table& empty_table();
}  // namespace trelvix::assets

using namespace trelvix::assets;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(AssetTable, EveryFileRoundTripsByteForByte) {
  const fs::path root = FIXTURE_DIR;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(e.path(), root).generic_string();
    const Entry* entry = find(fixture_table(), key);
    ASSERT_NE(entry, nullptr) << key;
    auto body = unpack(fixture_table(), *entry);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, slurp(e.path())) << key;
  }
  // The loop shows that each file has an entry; equal counts show that the table holds no extra
  // ones.
  EXPECT_EQ(files, fixture_table().count);
  // The fixture holds a binary file with every byte value and an empty file.
  EXPECT_GT(find(fixture_table(), "/dir/bytes.bin")->size, 3000u);
  // An empty file gives a value of length 0, which is different from the missing value of a failed
  // unpack.
  EXPECT_EQ(unpack(fixture_table(), *find(fixture_table(), "/dir/empty.data"))->size(), 0u);
}

// The strict comparison rules out duplicate keys as well as wrong order.
TEST(AssetTable, KeysAreSortedAndStoredCompressed) {
  const Table& t = fixture_table();
  for (size_t i = 1; i < t.count; ++i) EXPECT_LT(t.entries[i - 1].key, t.entries[i].key);
  const Entry* e = find(t, "/dir/bytes.bin");
  // Raw bytes would start with 00 01 02 ...; a Brotli stream does not.
  EXPECT_NE(std::string_view(reinterpret_cast<const char*>(t.blob + e->offset), 3),
            std::string_view("\0\1\2", 3));
}

// Changes copies of the entry, not the table. The first cuts the stream in half; the second keeps
// it whole but claims one byte more than it yields, so the size must match exactly.
TEST(AssetTable, DamagedStreamGivesNothing) {
  const Entry& good = *find(fixture_table(), "/dir/bytes.bin");
  Entry cut = good;
  cut.packed = good.packed / 2;
  EXPECT_FALSE(unpack(fixture_table(), cut));
  Entry longer = good;
  longer.size = good.size + 1;
  EXPECT_FALSE(unpack(fixture_table(), longer));
}

struct Case {
  const char* request;
  const char* file;  // the fixture file that answers
  const char* mime;
};

// The type follows the file that answers, not the request: /identify has no extension yet gives
// HTML. Matching is case-sensitive and needs the leading slash, so /STYLE.CSS and style.css both
// end at index.html.
TEST(AssetTable, ResolutionChain) {
  const Case cases[] = {
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/style.css", "style.css", "text/css; charset=utf-8"},
      {"/dir/mod.mjs", "dir/mod.mjs", "text/javascript; charset=utf-8"},
      {"/dir/data.json", "dir/data.json", "application/json"},
      {"/dir/empty.data", "dir/empty.data", "application/octet-stream"},
      {"/odd names/a b ñ.txt", "odd names/a b ñ.txt", "text/plain; charset=utf-8"},
      // p + ".html"
      {"/identify", "identify.html", "text/html; charset=utf-8"},
      // p itself wins over p + ".html"
      {"/page", "page", "application/octet-stream"},
      // p + "/index.html"
      {"/sub", "sub/index.html", "text/html; charset=utf-8"},
      // everything else falls back to the control window's document
      {"/", "index.html", "text/html; charset=utf-8"},
      {"", "index.html", "text/html; charset=utf-8"},
      {"/missing.js", "index.html", "text/html; charset=utf-8"},
      {"/STYLE.CSS", "index.html", "text/html; charset=utf-8"},
      {"style.css", "index.html", "text/html; charset=utf-8"},
      {"/dir", "index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto a = resolve(fixture_table(), c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->body, slurp(fs::path(FIXTURE_DIR) / c.file)) << c.request;
    EXPECT_EQ(a->mime, c.mime) << c.request;
  }
}

// The last fallback is itself an entry of the table, so with no entries even / gives nothing.
TEST(AssetTable, EmptyTableResolvesNothing) {
  EXPECT_EQ(empty_table().count, 0u);
  EXPECT_FALSE(resolve(empty_table(), "/index.html"));
  EXPECT_FALSE(resolve(empty_table(), "/"));
}

}  // namespace
