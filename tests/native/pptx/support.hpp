// Fixtures for the slide-deck tests: temp folders, fake office tools, PDFs
// and presentations made at test time, PNG sizes.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../common/files.hpp"

// POSIX leaves it to the program to declare environ. run hands it on, so started programs get this
// process's environment.
extern char** environ;

namespace pptxtest {

namespace fs = std::filesystem;

using trelvixtest::put;
using trelvixtest::slurp;

struct TempDir : trelvixtest::TempDir {
  TempDir() : trelvixtest::TempDir("pptx") {}
};

// Width and height from a PNG's header; {0, 0} for anything else.
inline std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& path) {
  std::string b = slurp(path);
  // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type.
  // That puts the width at byte 16 and the height at byte 20, so 24 bytes are the least that can
  // be read.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be = [&b](std::size_t at) {
    std::uint32_t v = 0;
    // Numbers are stored high byte first: 00 00 05 00 gives 5 x 256 = 1280. Without the cast,
    // bytes from 0x80 up could turn negative and spoil the higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  return {be(16), be(20)};
}

// A PDF of `pages` empty pages of w x h points, with a correct cross-reference table.
inline std::string blank_pdf(int pages, double w, double h) {
  std::vector<std::string> objs;
  std::ostringstream kids;
  // Objects 1 and 2 are the catalog and the page list, so pages are numbered from 3: two pages
  // give "3 0 R 4 0 R".
  for (int i = 0; i < pages; ++i) kids << (3 + i) << " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids.str() + "] /Count " + std::to_string(pages) + " >>");
  std::ostringstream box;
  box << "[0 0 " << w << " " << h << "]";
  for (int i = 0; i < pages; ++i) objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + box.str() + " >>");
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is appended, as the table must point at the object's
    // first byte.
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count is one more than the objects because the table opens with the free entry 0.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto a : at) {
    char line[24];
    // An entry must be exactly 20 bytes, since readers find entries by multiplying: 10 digits, a
    // space, 5 digits, a space, "n", a space and the newline. The space before the newline is part
    // of that length.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A flat OpenDocument presentation on a 4:3 page (24 x 18 cm); each slide
// holds its text and may be hidden.
inline std::string flat_odp(const std::vector<std::pair<std::string, bool>>& slides) {
  // The text goes into the XML unescaped, so it must not contain characters such as & or <.
  std::string pages;
  int n = 0;
  for (const auto& [text, hidden] : slides) {
    // A slide is hidden through the style "hid", which is defined in the document's automatic
    // styles below, so the two names must stay the same.
    pages += "<draw:page draw:name=\"s" + std::to_string(++n) + "\" draw:master-page-name=\"Default\"" +
             (hidden ? " draw:style-name=\"hid\"" : "") +
             "><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"4cm\"><draw:text-box>"
             "<text:p>" + text + "</text:p></draw:text-box></draw:frame></draw:page>\n";
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles/>
<office:automatic-styles>
<style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="24cm" fo:page-height="18cm" style:print-orientation="landscape"/></style:page-layout>
<style:style style:name="hid" style:family="drawing-page"><style:drawing-page-properties presentation:visibility="hidden"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PL"/></office:master-styles>
<office:body><office:presentation>
)" + pages + R"(</office:presentation></office:body>
</office:document>
)";
}

// Runs a program with arguments, output discarded; its exit code, or -1.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv needs writable strings, so they are copied. The pointers stay valid because the copy is
  // not changed after the loop.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawn does not search PATH, so the first argument has to be a path to the program. It
  // returns the error number directly and does not report it through errno.
  int err = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code and gives -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a process still runs (a zombie counts as ended).
inline bool running(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The program's name stands in brackets and may itself contain spaces or brackets, so the last
  // ')' is the one to look for. The state letter comes two characters after it: in "12 (sh) Z 1"
  // that is the Z of a zombie.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace pptxtest
