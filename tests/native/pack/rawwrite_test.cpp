/*
 * Exercises the write_bytes command, which takes its target path and append flag from request
 * headers and its data from a bytes payload. Helpers first build such calls, percent-encoding
 * paths the way the page does; the tests then cover decoding, header errors, replacing, appending
 * and system errors. The last test adds a second source, a file of gathered pieces named by
 * x-from, whose bytes go in before the body. Outcomes are compared as text, where null means
 * success, and the disk is checked afterwards.
 */
#include "pack/rawwrite.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support.hpp"

using namespace packtest;
using trelvix::Bytes;

namespace {

// The page encodes the whole path as one URI component.
std::string encode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // These are the characters encodeURIComponent leaves alone. The byte is unsigned because
    // isalnum is undefined for negative values. A slash is not in the set, so / becomes %2F.
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half of the byte comes first: C3 gives C, then 3, hence %C3.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An absent path or append value leaves its header out entirely, which differs from sending it
// empty. An absent body sends JSON instead of bytes, while an empty string still sends a bytes
// payload of length zero.
Outcome write(std::optional<std::string> path, std::optional<std::string> append, std::optional<std::string> body) {
  Call c;
  c.name = "write_bytes";
  if (path) c.headers["x-path"] = *path;
  if (append) c.headers["x-append"] = *append;
  if (body) c.payload = Bytes(body->begin(), body->end());
  else c.payload = Json{{"data", "x"}};
  return settle(std::move(c));
}

}  // namespace

// A percent sign without two hex digits after it stays as it is, and decoding resumes at the next
// character: in %%41 the first sign is kept and %41 becomes A. A plus sign is not turned into a
// space.
TEST(RawWrite, PercentDecoding) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C%3A%5Cshow%5Cfoto.png", "C:\\show\\foto.png"},
      {"caf%C3%A9.png", "caf\xC3\xA9.png"},
      {"caf%c3%a9", "caf\xC3\xA9"},
      {"%ZZ.png", "%ZZ.png"},
      {"a+b c", "a+b c"},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%2Ftmp%2Fx", "/tmp/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trelvix::pack::percent_decode(c.in), c.want) << c.in;
}

// The raw header is checked before decoding: non-ASCII bytes, DEL and a newline give the same text
// as no header at all. Only then is the decoded path checked as UTF-8, and the index counts
// decoded bytes, so ab%E2%82x reports 2.
TEST(RawWrite, HeaderFaults) {
  struct Case {
    std::optional<std::string> header;
    std::string want;
  } cases[] = {
      {std::nullopt, "falta la ruta"},
      {std::string("caf\xC3\xA9.png"), "falta la ruta"},
      {std::string("a\x7F"), "falta la ruta"},
      {std::string("a\nb"), "falta la ruta"},
      {std::string("%C3"), "incomplete utf-8 byte sequence from index 0"},
      {std::string("%FF"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {std::string("ab%E2%82x"), "invalid utf-8 sequence of 2 bytes from index 2"},
      {std::string("%F0%9F%98"), "incomplete utf-8 byte sequence from index 0"},
      {std::string("%ED%A0%80"), "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    // A null pointer stands for an absent header.
    auto r = trelvix::pack::path_from_header(c.header ? &*c.header : nullptr);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
  // Tab is the control character that is let through.
  std::string tab = "a\tb";
  EXPECT_EQ(*trelvix::pack::path_from_header(&tab), "a\tb");
}

TEST(RawWrite, WritesAppendsAndFails) {
  TempDir t;
  const std::string before = "abc";
  // Markers replaced in the loop below, where the full path of each row is known. Any other path
  // value is sent as the header unchanged.
  const std::string kEncoded = "<encoded>", kAbsent = "<absent>";
  struct Case {
    std::string name;                 // file under the temp folder, made with `before` unless `fresh`
    bool fresh;                       // the file does not exist beforehand
    std::string path;                 // header value; kEncoded: the encoded full path of name
    // Exactly 1 appends; true, 01 and a 1 after a space all replace. Appending to a file that does
    // not exist creates it.
    std::optional<std::string> append;
    std::optional<std::string> body;  // nullopt: a JSON body
    // The path is judged before the body: nopath.bin lacks both and is told about the path. A
    // refused body leaves the file as it was, or not created.
    std::string want;                 // shown outcome
    std::optional<std::string> after; // file contents afterwards; nullopt: no such file
  } cases[] = {
      {"replace.bin", false, kEncoded, std::nullopt, "xyz", "null", "xyz"},
      {"zero.bin", false, kEncoded, "0", "xyz", "null", "xyz"},
      {"one.bin", false, kEncoded, "1", "def", "null", "abcdef"},
      {"true.bin", false, kEncoded, "true", "def", "null", "def"},
      {"01.bin", false, kEncoded, "01", "def", "null", "def"},
      {"space1.bin", false, kEncoded, " 1", "def", "null", "def"},
      {"new-append.bin", true, kEncoded, "1", "def", "null", "def"},
      {"new.bin", true, kEncoded, "0", "def", "null", "def"},
      {"empty-replace.bin", false, kEncoded, "0", "", "null", ""},
      {"empty-append.bin", false, kEncoded, "1", "", "null", "abc"},
      {"empty-new.bin", true, kEncoded, "0", "", "null", ""},
      {"caf\xC3\xA9 #1+2.png", true, kEncoded, "0", "pic", "null", "pic"},
      {"json.bin", false, kEncoded, "1", std::nullopt, "error: faltan los datos", "abc"},
      {"json-new.bin", true, kEncoded, "0", std::nullopt, "error: faltan los datos", std::nullopt},
      {"nopath.bin", true, kAbsent, "0", std::nullopt, "error: falta la ruta", std::nullopt},
      {"badpath.bin", true, std::string("%FF"), "0", std::nullopt,
       "error: invalid utf-8 sequence of 1 bytes from index 0", std::nullopt},
      {"ok", true, encode(t / "ok") + "%00.png", "0", "x", "error: Invalid argument (os error 22)", std::nullopt},
      {"no/such/x.bin", true, kEncoded, "0", "x", "error: No such file or directory (os error 2)", std::nullopt},
      {"empty-path", true, std::string(""), "0", "x", "error: No such file or directory (os error 2)", std::nullopt},
  };
  for (auto& c : cases) {
    // This is the file checked afterwards, even when the header names another path. In the row ok,
    // a path cut at its zero byte would create exactly this file, and the last check would find
    // it.
    const std::string file = t / c.name;
    if (!c.fresh) put(file, before);
    std::optional<std::string> header = c.path;
    if (c.path == kEncoded) header = encode(file);
    if (c.path == kAbsent) header.reset();
    Outcome o = write(header, c.append, c.body);
    EXPECT_EQ(shown(o), c.want) << c.name;
    if (c.after) {
      EXPECT_EQ(slurp(file), *c.after) << c.name;
    } else {
      // symlink_status does not follow links, so even a dangling link left at this path would
      // count as existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.name;
    }
  }
}

TEST(RawWrite, SystemFailures) {
  TempDir t;
  EXPECT_EQ(shown(write(encode(t.p.string()), "0", "x")), "error: Is a directory (os error 21)");
  // Linux lets this device be opened but fails each write for lack of space, so the error arises
  // while writing rather than on opening. The check is passed over where the device does not
  // exist.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(shown(write(encode("/dev/full"), "1", "x")), "error: No space left on device (os error 28)");
  }
  const std::string ro = t / "ro.bin";
  put(ro, "keep");
  auto r = unprivileged(t.p, [&] {
    fs::permissions(ro, fs::perms::owner_read);
    return shown(write(encode(ro), "0", "x"));
  });
  if (!r) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(*r, "error: Permission denied (os error 13)");
  // The refused replace must not have emptied the file first.
  EXPECT_EQ(slurp(ro), "keep");
}

TEST(RawWrite, PiecesLandInOrder) {
  TempDir t;
  const std::string file = t / "rec.webm";
  std::string whole;
  for (int i = 0; i < 20; ++i) {
    // Each piece has its own letter and length, from 100000 bytes of a to 100703 of t, so a lost,
    // repeated or misplaced piece changes the result.
    std::string piece(100000 + i * 37, static_cast<char>('a' + i));
    whole += piece;
    // The first call replaces and the others append. A failure stops the test at once, since later
    // pieces would then land in the wrong place.
    ASSERT_EQ(shown(write(encode(file), i == 0 ? "0" : "1", piece)), "null");
  }
  EXPECT_EQ(slurp(file), whole);
}

// Pieces gathered in a file of their own go to the target in one safe save,
// first the gathered bytes, then the body; the pieces' file is gone after
// any outcome in which it could be read.
TEST(RawWrite, GatheredPiecesGoInOneWrite) {
  TempDir t;
  // The pieces' file is the program's own, in its data folder.
  const char* home = std::getenv("XDG_DATA_HOME");
  // The value is copied because the pointer from getenv may no longer hold once setenv changes the
  // variable.
  const std::optional<std::string> old_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", t.p.c_str(), 1);
  fs::create_directories(t.p / "com.trelvix.app");
  const std::string pieces = (t.p / "com.trelvix.app" / "guardando.parte").string();
  struct Case {
    std::string name;
    std::optional<std::string> target;  // contents beforehand; nullopt: no such file
    std::optional<std::string> staged;  // the pieces' file; nullopt: none
    // The markers <dir> and <other> stand for a folder in place of the pieces' file and for a file
    // elsewhere; other text is sent as it is.
    std::string from;                   // x-from value; empty: the encoded pieces' file
    std::string target_path;            // x-path relative to the temp folder; empty: name
    std::string append;
    std::string want;
    std::optional<std::string> after;   // target afterwards; nullopt: no such file
  } cases[] = {
      {"replace", "old", "abc", "", "", "0", "null", "abcdef"},
      {"new", std::nullopt, "abc", "", "", "0", "null", "abcdef"},
      {"append", "old", "abc", "", "", "1", "null", "oldabcdef"},
      {"empty-pieces", "old", "", "", "", "0", "null", "def"},
      {"no-pieces", "old", std::nullopt, "", "", "0", "error: No such file or directory (os error 2)", "old"},
      {"bad-from", "old", "abc", "%FF", "", "0", "error: invalid utf-8 sequence of 1 bytes from index 0", "old"},
      {"dir-from", "old", std::nullopt, "<dir>", "", "0", "error: Is a directory (os error 21)", "old"},
      {"no-folder", std::nullopt, "abc", "", "no/such/x.bin", "0", "error: No such file or directory (os error 2)",
       std::nullopt},
      {"foreign-from", "old", std::nullopt, "<other>", "", "0", "error: las piezas no están en el archivo del programa",
       "old"},
  };
  for (const auto& c : cases) {
    const std::string target = t / (c.target_path.empty() ? c.name : c.target_path);
    // All rows share this one path, and a row such as bad-from leaves its file behind, so it is
    // cleared before each.
    fs::remove_all(pieces);
    const std::string staged = pieces;
    // This neighbour is made for every row, though only foreign-from names it, and must survive
    // them all.
    const std::string other = t / (c.name + ".parte");
    put(other, "keep");
    if (c.target) put(target, *c.target);
    if (c.staged) put(staged, *c.staged);
    Call call;
    call.name = "write_bytes";
    call.headers["x-path"] = encode(target);
    call.headers["x-append"] = c.append;
    call.headers["x-from"] = c.from.empty()       ? encode(staged)
                             : c.from == "<dir>"   ? encode(pieces)
                             : c.from == "<other>" ? encode(other)
                                                   : c.from;
    // Opening a folder for reading can succeed while reading it fails, which is where the Is a
    // directory error comes from.
    if (c.from == "<dir>") fs::create_directories(pieces);
    const std::string body = "def";
    call.payload = Bytes(body.begin(), body.end());
    EXPECT_EQ(shown(settle(std::move(call))), c.want) << c.name;
    // In the append row the order shows in full: old, then the gathered abc, then the body def. In
    // the failing rows the target keeps its earlier content.
    if (c.after) {
      EXPECT_EQ(slurp(target), *c.after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(target)) << c.name;
    }
    // This holds for failed saves too: in no-folder the target cannot be written, yet the pieces
    // are gone, so a caller cannot simply send the same request again.
    if (c.from.empty()) {
      EXPECT_FALSE(fs::exists(staged)) << c.name;
    }
    EXPECT_EQ(slurp(other), "keep") << c.name << ": another file named is neither read nor removed";
    if (c.from == "<dir>") fs::remove(pieces);
  }
  // The variable belongs to the whole process, so it is put back for later tests. The checks in
  // the loop do not end the test when they fail, so this point is still reached.
  if (old_home) ::setenv("XDG_DATA_HOME", old_home->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}
