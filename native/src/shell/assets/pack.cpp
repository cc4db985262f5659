// Build-time tool: compresses every file under a folder into one blob and
// writes the C++ index that embeds it, plus a depfile naming every file and
// folder read (a folder's time changes when a file is added or removed).
//
//   trelvix_asset_pack ROOT BLOB SOURCE FUNCTION DEPFILE
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  fs::path path;
  std::string packed;
  std::uint64_t size = 0;
  bool ok = false;
};

std::string read_all(const fs::path& p, bool& ok) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  ok = !f.bad() && f.is_open();
  return s.str();
}

void pack(File& f) {
  bool ok = false;
  std::string raw = read_all(f.path, ok);
  if (!ok) return;
  f.size = raw.size();
  size_t cap = std::max<size_t>(BrotliEncoderMaxCompressedSize(raw.size()), 64);
  std::string out(cap, '\0');
  size_t n = cap;
  // Quality 9 with a 4 MiB window: close to the best ratio at a fraction of
  // quality 11's time on the multi-megabyte WebAssembly files.
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    return;
  out.resize(n);
  f.packed = std::move(out);
  f.ok = true;
}

// A C++ string literal; octal escapes cannot swallow following characters.
std::string cpp_literal(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    }
  }
  return r + "\"";
}

// A string for the assembler's .incbin directive.
std::string asm_literal(const std::string& s) {
  std::string r = "\\\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += "\\\\\\";
    r += c;
  }
  return r + "\\\"";
}

// Make syntax as compilers write it.
std::string dep_escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '#') r += '\\';
    if (c == '$') r += '$';
    r += c;
  }
  return r;
}

bool write_file(const fs::path& p, const std::string& data) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: trelvix_asset_pack ROOT BLOB SOURCE FUNCTION DEPFILE\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const fs::path blob_path = fs::absolute(argv[2]);
  const fs::path source_path = argv[3];
  const std::string function = argv[4];
  const fs::path dep_path = argv[5];

  std::vector<File> files;
  std::vector<std::string> folders;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    folders.push_back(root.string());
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory()) {
        folders.push_back(it->path().string());
      } else if (it->is_regular_file()) {
        File f;
        f.key = "/" + fs::relative(it->path(), root).generic_string();
        f.path = it->path();
        files.push_back(std::move(f));
      }
    }
    if (ec) {
      std::cerr << "trelvix_asset_pack: " << root << ": " << ec.message() << "\n";
      return 1;
    }
  } else {
    // No folder yet: watch the nearest one above, so creating it repacks.
    fs::path up = root.parent_path();
    while (!fs::is_directory(up, ec) && up != up.parent_path()) up = up.parent_path();
    folders.push_back(up.string());
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  for (unsigned i = 0; i < n; ++i)
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < files.size();) pack(files[k]);
    });
  for (auto& w : workers) w.join();

  std::string blob;
  std::ostringstream index;
  std::uint64_t raw_total = 0;
  for (const File& f : files) {
    if (!f.ok) {
      std::cerr << "trelvix_asset_pack: cannot read or compress " << f.path << "\n";
      return 1;
    }
    index << "    {" << cpp_literal(f.key) << ", " << blob.size() << "u, " << f.packed.size() << "u, "
          << f.size << "u},\n";
    blob += f.packed;
    raw_total += f.size;
    // Keep every stream aligned; the decoder does not need it, but it costs little.
    blob.append((16 - blob.size() % 16) % 16, '\0');
  }

  const std::string sym = "trelvix_asset_blob_" + function;
  std::ostringstream src;
  src << "// Generated by trelvix_asset_pack from " << root.string() << "; do not edit.\n"
      << "// " << files.size() << " files, " << raw_total << " bytes, " << blob.size()
      << " bytes compressed.\n"
      << "#include \"assets/table.hpp\"\n\n"
      << "asm(\".section .rodata." << sym << ",\\\"a\\\"\\n\"\n"
      << "    \".globl " << sym << "\\n\"\n"
      << "    \".hidden " << sym << "\\n\"\n"
      << "    \".balign 16\\n\"\n"
      << "    \"" << sym << ":\\n\"\n"
      << "    \".incbin " << asm_literal(blob_path.string()) << "\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    \".previous\\n\");\n"
      << "extern \"C\" const unsigned char " << sym << "[];\n\n"
      << "namespace trelvix::assets {\n\n"
      << "namespace {\n";
  if (files.empty()) {
    src << "constexpr const Entry* kEntries = nullptr;\n";
  } else {
    src << "constexpr Entry kEntries[] = {\n" << index.str() << "};\n";
  }
  src << "}  // namespace\n\n"
      << "const Table& " << function << "() {\n"
      << "  static const Table table{kEntries, " << files.size() << "u, " << sym << "};\n"
      << "  return table;\n"
      << "}\n\n"
      << "}  // namespace trelvix::assets\n";

  std::string dep = dep_escape(blob_path.string()) + ":";
  for (const auto& d : folders) dep += " \\\n  " + dep_escape(d);
  for (const File& f : files) dep += " \\\n  " + dep_escape(f.path.string());
  dep += "\n";

  if (!write_file(blob_path, blob) || !write_file(source_path, src.str()) || !write_file(dep_path, dep)) {
    std::cerr << "trelvix_asset_pack: cannot write the outputs\n";
    return 1;
  }
  return 0;
}
