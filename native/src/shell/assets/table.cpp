/*
 * Turns a request path into a decompressed file: resolve tries candidate keys in turn, find
 * searches the index, and unpack expands the entry's slice of the blob.
 */
#include "assets/table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "lib/mime.hpp"

namespace trelvix::assets {

const Entry* find(const Table& t, std::string_view key) {
  const Entry* end = t.entries + t.count;
  // Binary search relies on entries sorted by key, as the pack tool writes them.
  const Entry* e = std::lower_bound(t.entries, end, key,
                                    [](const Entry& a, std::string_view k) { return a.key < k; });
  return e != end && e->key == key ? e : nullptr;
}

std::optional<std::string> unpack(const Table& t, const Entry& e) {
  std::string out(e.size, '\0');
  size_t got = out.size();
  auto r = BrotliDecoderDecompress(e.packed, t.blob + e.offset, &got,
                                   reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || got != e.size) return std::nullopt;
  return out;
}

std::optional<Asset> resolve(const Table& t, std::string_view request_path) {
  std::string p(request_path);
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    const Entry* e = find(t, key);
    if (!e) continue;
    auto body = unpack(t, *e);
    // A hit that fails to unpack ends the lookup; later candidates are not tried.
    if (!body) return std::nullopt;
    // The type follows the matched key: "/help" found as "/help.html" is typed by the latter.
    return Asset{std::move(*body), std::string(content_type(key))};
  }
  return std::nullopt;
}

}  // namespace trelvix::assets
