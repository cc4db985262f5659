/*
 * Tests the export of a presentation to numbered PNG images, from the checks on names and widths
 * up to the pptx_export command. An export runs the office program to get a PDF, then the poppler
 * tools to turn its pages into images. Most tests put a small shell script in place of the office
 * program, which lets them choose its output, exit code and running time while poppler stays real.
 * The last test uses the real office program on presentations it makes itself. Expected failures
 * are short codes such as no_se_pudo_abrir, compared as exact text.
 */
#include "pptx/slides.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "lib/tasks.hpp"
#include "pptx/decks.hpp"
#include "pptx/pptx.hpp"
#include "support.hpp"

using namespace pptxtest;
using trelvix::Json;
using trelvix::Outcome;
namespace pptx = trelvix::pptx;

namespace {

// The real office tools, as the program finds them; the tests need them.
pptx::OfficeTools real_tools() {
  // The fatal ASSERT macros need a function that returns void, so a missing tool is recorded as a
  // failure here and the caller still receives the set, possibly with empty paths.
  auto t = pptx::find_office_tools(pptx::tool_folders());
  EXPECT_FALSE(t.soffice.empty() || t.pdftoppm.empty() || t.pdfinfo.empty())
      << "office tools missing beside the program or in resources/office (scripts/setup links them)";
  return t;
}

// The real poppler tools with a stand-in for the office program.
pptx::OfficeTools with_office(const TempDir& t, const std::string& body) {
  auto tools = real_tools();
  tools.soffice = t / "tools/soffice";
  // The last argument makes the script executable. The path is the same for each call with one
  // temp folder, so a later call replaces the earlier script.
  put(tools.soffice, "#!/bin/sh\n" + body, true);
  return tools;
}

// A stand-in office program that "converts" by copying a prepared PDF.
std::string copies(const std::string& pdf) {
  // The loop walks the arguments and keeps the one after --outdir, with an extra shift to step
  // over it. The echoed line names the export filter, which is how an opened presentation is told
  // from one that could not be loaded. The PDF path stands in single quotes, so it must not
  // contain one itself.
  return "while [ $# -gt 0 ]; do case $1 in --outdir) out=$2; shift ;; esac; shift; done\n"
         "echo \"convert x -> $out/deck.pdf using filter : impress_pdf_Export\"\n"
         "cp '" + pdf + "' \"$out/deck.pdf\"\n";
}

std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

// Success is reduced to a count, so one table can hold both good and failed results as text.
std::string shown(const trelvix::Result<std::vector<std::string>>& r) {
  if (!r) return "error: " + r.error();
  return std::to_string(r->size()) + " images";
}

Outcome call_export(trelvix::Dispatcher& d, Json args) {
  trelvix::Call c;
  c.name = "pptx_export";
  c.payload = std::move(args);
  // A promise cannot be copied, so it is shared to let the callback be copied. The callback's own
  // share also keeps the promise alive until set_value has returned, even if this function has
  // already left.
  auto p = std::make_shared<std::promise<Outcome>>();
  auto f = p->get_future();
  d.dispatch(std::move(c), [p](Outcome o) { p->set_value(std::move(o)); });
  // Blocks the calling thread until the answer comes, so exports that should overlap need a thread
  // each.
  return f.get();
}

}  // namespace

// Only the last extension counts, in either case, and it needs a name before it: "/a/.pptx" is
// refused. Of the show formats ppsx is accepted and pps is not.
TEST(Slides, PresentationNames) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"/a/deck.pptx", true},  {"/a/deck.PPTX", true}, {"/a/deck.ppt", true},    {"/a/deck.PpSx", true},
      {"deck.pptx", true},     {"/a/deck.pps", false}, {"/a/deck.pdf", false},   {"/a/deck", false},
      {"/a/.pptx", false},     {"/a/x.pptx.bak", false}, {"/a.pptx/deck", false}, {"/a/deck.pptx ", false},
      {"/a/deck.", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pptx::presentation_name(c.path), c.ok) << c.path;
}

TEST(Slides, WidthIsClamped) {
  // Both limits are tried at the edge and one step beyond: 639 rises to 640, 1921 falls to 1920.
  std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 640}, {100, 640}, {639, 640}, {640, 640}, {1280, 1280}, {1920, 1920}, {1921, 1920}, {4000, 1920},
      {4294967295u, 1920}};
  for (auto [in, want] : cases) EXPECT_EQ(pptx::clamp_width(in), want) << in;
}

TEST(Slides, SortAndCollect) {
  std::vector<std::string> v = {"/d/010.png", "/d/002.png", "/d/\xC3\xA9.png", "/d/z.png", "/d/00", "/d/001.png",
                                "/d/001.png2"};
  // The order is by unsigned bytes: \xC3 comes after "z" (0x7A), where a signed comparison would
  // put it first. A path that is the beginning of another sorts before it, as with 001.png and
  // 001.png2.
  pptx::sort_paths(v);
  EXPECT_EQ(v, (std::vector<std::string>{"/d/00", "/d/001.png", "/d/001.png2", "/d/002.png", "/d/010.png",
                                         "/d/z.png", "/d/\xC3\xA9.png"}));
  TempDir t;
  // Four of these must be left out: the extension is matched in lower case, at the very end, and
  // with a name in front of it.
  for (const char* f : {"002.png", "001.png", "003.PNG", "004.png.txt", ".png", "notes.txt"}) put(t / f, "x");
  auto got = pptx::collect_pngs(t.p.string());
  ASSERT_TRUE(got) << got.error();
  // A folder listing comes in no fixed order, so the paths are sorted before they are compared.
  pptx::sort_paths(*got);
  EXPECT_EQ(names(*got), (std::vector<std::string>{"001.png", "002.png"}));
  EXPECT_EQ(got->front(), t / "001.png");
  auto missing = pptx::collect_pngs(t / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(Slides, ToolsAreFoundInTheGivenFoldersOnly) {
  TempDir t;
  put(t / "a/office/soffice", "#!/bin/sh\n", true);
  put(t / "a/pdfinfo", "#!/bin/sh\n");  // not executable: passed over
  put(t / "b/resources/office/pdftoppm", "#!/bin/sh\n", true);
  put(t / "b/pdfinfo", "#!/bin/sh\n", true);
  put(t / "b/office/soffice", "#!/bin/sh\n", true);  // a later folder loses
  // Each tool is looked up on its own, so the three may come from different folders. Here soffice
  // is taken from a, while pdfinfo falls through to b because the copy in a cannot be executed.
  auto tools = pptx::find_office_tools({t / "a", t / "b"});
  EXPECT_EQ(tools.soffice, t / "a/office/soffice");
  EXPECT_EQ(tools.pdftoppm, t / "b/resources/office/pdftoppm");
  EXPECT_EQ(tools.pdfinfo, t / "b/pdfinfo");
  // Nothing on the search path counts.
  auto none = pptx::find_office_tools({t / "empty"});
  EXPECT_EQ(none.soffice, "");
  EXPECT_EQ(none.pdftoppm, "");
}

TEST(Slides, ScriptOutcomes) {
  TempDir t;
  put(t / "src/deck.pptx", "x");
  put(t / "pages.pdf", blank_pdf(3, 720, 540));
  const std::string src = t / "src/deck.pptx";
  struct Case {
    std::string office;  // stand-in body; "" leaves the office program out
    std::string want;
  } cases[] = {
      {"", "error: sin_powerpoint"},
      {"echo 'Error: source file could not be loaded'\n", "error: no_se_pudo_abrir"},
      {"exit 81\n", "error: no_se_pudo_abrir"},
      // Opened (the filter is named) but nothing written: no visible slide.
      {"echo 'convert a -> b using filter : impress_pdf_Export'\n", "error: sin_diapositivas"},
      {copies(t / "pages.pdf"), "3 images"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto tools = c.office.empty() ? real_tools() : with_office(t, c.office);
    // A path with no file behind it stands for an office program that is not installed.
    if (c.office.empty()) tools.soffice = t / "tools/none";
    // Each case gets a new folder, so images from one cannot show up in the next.
    const std::string out = t / ("out" + std::to_string(++n));
    fs::create_directories(out);
    EXPECT_EQ(shown(pptx::export_slides(src, out, 1280, tools)), c.want) << c.office;
  }
  // Without the poppler tools the export cannot run either.
  auto tools = with_office(t, copies(t / "pages.pdf"));
  tools.pdfinfo = "";
  fs::create_directories(t / "out9");
  EXPECT_EQ(shown(pptx::export_slides(src, t / "out9", 1280, tools)), "error: sin_powerpoint");
}

TEST(Slides, ImagesAreNumberedAndSizedFromThePage) {
  TempDir t;
  put(t / "deck.pptx", "x");
  put(t / "4x3.pdf", blank_pdf(12, 720, 540));
  put(t / "16x9.pdf", blank_pdf(1, 960, 540));
  put(t / "odd.pdf", blank_pdf(1, 1282, 641));  // 641 x 0.5 = 320.5: halves go to the even neighbour
  struct Case {
    std::string pdf;
    std::uint32_t width;
    std::uint32_t w, h;
    std::size_t count;
  } cases[] = {
      {"4x3.pdf", 1280, 1280, 960, 12}, {"4x3.pdf", 100, 640, 480, 12}, {"4x3.pdf", 4000, 1920, 1440, 12},
      {"16x9.pdf", 1280, 1280, 720, 1}, {"odd.pdf", 641, 641, 320, 1},  {"odd.pdf", 643, 643, 322, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = t / ("out" + std::to_string(++n));
    fs::create_directories(out);
    // The height follows the page's shape at the clamped width: 100 is raised to 640, and 640 x
    // 540 / 720 gives 480. For odd.pdf at 643 the height is 321.5 and goes up to 322, where 320.5
    // goes down to 320, so neither plain rounding down nor plain rounding up would pass.
    auto got = pptx::export_slides(t / "deck.pptx", out, c.width, with_office(t, copies(t / c.pdf)));
    ASSERT_TRUE(got) << got.error();
    // Fatal on a mismatch, because front and back below need a list that is not empty.
    ASSERT_EQ(got->size(), c.count) << c.pdf << " " << c.width;
    EXPECT_EQ(got->front(), out + "/001.png");
    EXPECT_EQ(fs::path(got->back()).filename(), pptx::page_file(static_cast<std::uint32_t>(c.count), "png"));
    auto [w, h] = png_size(got->back());
    EXPECT_EQ(w, c.w) << c.pdf << " " << c.width;
    EXPECT_EQ(h, c.h) << c.pdf << " " << c.width;
  }
}

// Pages made before a failure never reach the deck's folder: it stays as it
// was, with nothing half-written and no work folder in it.
TEST(Slides, AFailedExportLeavesTheDeckFolderAsItWas) {
  TempDir t;
  put(t / "deck.pptx", "x");
  put(t / "out/001.png", "an earlier page");
  auto tools = with_office(t, "printf 'half a page' > \"$QZ_TARGET/001.png\"\nexit 81\n");
  EXPECT_EQ(shown(pptx::export_slides(t / "deck.pptx", t / "out", 1280, tools)), "error: no_se_pudo_abrir");
  EXPECT_EQ(slurp(t / "out/001.png"), "an earlier page");
  // One entry in all: the old page, and no work folder beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.p / "out"), {}), 1);
}

TEST(Slides, AtMostThreeHundredImages) {
  TempDir t;
  put(t / "deck.pptx", "x");
  // Fifty pages over the limit. The export is expected to succeed with 300 images, not to fail.
  put(t / "many.pdf", blank_pdf(350, 720, 540));
  fs::create_directories(t / "out");
  auto got = pptx::export_slides(t / "deck.pptx", t / "out", 640, with_office(t, copies(t / "many.pdf")));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 300u);
  EXPECT_EQ(got->at(9), t / "out/010.png");
  EXPECT_EQ(got->back(), t / "out/300.png");
}

TEST(Slides, ScriptGetsAbsolutePathsAndAPrivateProfileWithoutMacros) {
  TempDir t;
  // The leading dash would make the name look like an option if it were passed on as given.
  put(t / "-deck.pptx", "x");
  fs::create_directories(t / "out");
  auto tools = with_office(t, "printf '%s\\n' \"$@\" > '" + (t / "args") + "'\n" +
                                  "p=${1#-env:UserInstallation=file://}\n"
                                  "cp \"$p/user/registrymodifications.xcu\" '" + (t / "xcu") + "'\n"
                                  "printf '%s' \"$PATH\" > '" + (t / "path") + "'\n");
  // The current folder belongs to the whole process, so it is put back straight after the call,
  // before any check can end the test.
  const std::string cwd = fs::current_path().string();
  fs::current_path(t.p);
  auto got = pptx::export_slides("-deck.pptx", "out", 1280, tools);
  fs::current_path(cwd);
  EXPECT_EQ(shown(got), "error: no_se_pudo_abrir");
  const std::string args = slurp(t / "args");
  // The newlines on both sides make this match a whole argument, so the bare relative name would
  // not pass.
  EXPECT_NE(args.find("\n" + (t / "-deck.pptx") + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--headless\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--convert-to\npdf\n"), std::string::npos) << args;
  // The third slash begins the path itself, which shows that the profile path is absolute.
  EXPECT_NE(args.find("-env:UserInstallation=file:///"), std::string::npos) << args;
  const std::string xcu = slurp(t / "xcu");
  EXPECT_NE(xcu.find("\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"), std::string::npos) << xcu;
  EXPECT_NE(xcu.find("\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value>"), std::string::npos) << xcu;
  EXPECT_EQ(slurp(t / "path"), "/usr/bin:/bin");
  // The private work folder is gone afterwards.
  auto p = args.substr(args.find("file://") + 7);
  p = p.substr(0, p.find('\n'));
  EXPECT_FALSE(fs::exists(p)) << p;
}

TEST(Slides, TimeLimitEndsTheWholeGroup) {
  TempDir t;
  put(t / "deck.pptx", "x");
  fs::create_directories(t / "out");
  // The office program leaves a child behind and waits on it.
  auto tools = with_office(t, "sleep 60 &\necho $! > '" + (t / "child") + "'\nwait\n");
  const auto start = std::chrono::steady_clock::now();
  auto got = pptx::export_slides(t / "deck.pptx", t / "out", 1280, tools,
                                 {std::chrono::milliseconds(1500), std::chrono::milliseconds(50)});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(shown(got), "error: tardo_demasiado");
  // Ten seconds lies well between the 1.5 second limit and the child's 60 second sleep, so passing
  // means the export did not wait for the child.
  EXPECT_LT(took, std::chrono::seconds(10));
  const pid_t child = static_cast<pid_t>(std::atoi(slurp(t / "child").c_str()));
  ASSERT_GT(child, 0);
  bool gone = false;
  // An ended process may take a moment to disappear, so this looks up to 100 times, 20 ms apart,
  // about two seconds in all.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !running(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the office program's child still runs";
}

TEST(Slides, CommandChecksSourceAndDeckFirst) {
  TempDir t;
  ::setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
  put(t / "deck.pps", "x");
  put(t / "deck.pdf", "x");
  // A folder with an accepted extension: the name alone is not enough, the source must be a file.
  fs::create_directories(t / "folder.pptx");
  trelvix::TaskRuntime rt(2, 2);
  trelvix::Dispatcher d(rt);
  trelvix::add_pptx_commands(d);
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {{{"source", t / "deck.pps"}, {"deck", "abc"}, {"width", 1280}}, "no_se_pudo_abrir"},
      {{{"source", t / "deck.pdf"}, {"deck", "abc"}, {"width", 1280}}, "no_se_pudo_abrir"},
      {{{"source", t / "missing.pptx"}, {"deck", "abc"}, {"width", 1280}}, "no_se_pudo_abrir"},
      {{{"source", t / "folder.pptx"}, {"deck", "abc"}, {"width", 1280}}, "no_se_pudo_abrir"},
      {{{"source", t / "deck.pps"}, {"deck", "a-b"}, {"width", 1280}}, "no_se_pudo_abrir"},
      {{{"source", t / "folder.pptx"}, {"width", 1280}},
       "invalid args `deck` for command `pptx_export`: command pptx_export missing required key deck"},
      {{{"source", t / "folder.pptx"}, {"deck", "abc"}, {"width", -5}},
       "invalid args `width` for command `pptx_export`: invalid value: integer `-5`, expected u32"},
  };
  // The order of checks shows in the mixed cases. A missing deck or a negative width is reported
  // before the source is looked at, but a bad source wins over the bad deck name "a-b".
  for (const auto& c : cases) {
    auto o = call_export(d, c.args);
    ASSERT_FALSE(o) << c.args.dump();
    EXPECT_EQ(o.error(), c.want) << c.args.dump();
  }
  // Nothing was made for refused sources.
  EXPECT_FALSE(fs::exists(t / "data/com.trelvix.app/pdf/abc"));
}

// The real office program on presentations made here: a 4:3 deck with one
// hidden slide among three, a deck with every slide hidden, and a damaged
// file, exported at the same time through the command; then an export cut
// short by the time limit. One test, so the presentations are made once.
TEST(Slides, RealPresentations) {
  TempDir t;
  ::setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
  auto tools = real_tools();
  ASSERT_FALSE(tools.soffice.empty());
  put(t / "src/deck.fodp", flat_odp({{"Uno", false}, {"Oculta", true}, {"Tres", false}}));
  put(t / "src/hidden.fodp", flat_odp({{"Nada", true}, {"Tampoco", true}}));
  // The real office program makes the test's presentations, with a profile inside the temp folder
  // so that it does not use the user's own.
  ASSERT_EQ(run({tools.soffice, "-env:UserInstallation=file://" + (t / "profile"), "--headless", "--convert-to",
                 "pptx", "--outdir", t / "in", t / "src/deck.fodp", t / "src/hidden.fodp"}),
            0);
  ASSERT_TRUE(fs::is_regular_file(t / "in/deck.pptx"));
  ASSERT_TRUE(fs::is_regular_file(t / "in/hidden.pptx"));
  // The mixed-case name takes an upper-case extension through a real export.
  fs::rename(t / "in/deck.pptx", t / "in/Deck.PPTX");
  // A pptx is a zip archive with its directory at the end, so keeping just the first 900 bytes
  // leaves a file that cannot be opened.
  std::string broken = slurp(t / "in/Deck.PPTX").substr(0, 900);
  put(t / "in/broken.pptx", broken);

  trelvix::TaskRuntime rt(3, 3);
  trelvix::Dispatcher d(rt);
  trelvix::add_pptx_commands(d);
  // call_export blocks, so each of the three runs on its own thread to make the exports overlap.
  auto deck = std::async(std::launch::async, [&] {
    return call_export(d, {{"source", t / "in/Deck.PPTX"}, {"deck", "deck1"}, {"width", 1280}});
  });
  auto hidden = std::async(std::launch::async, [&] {
    return call_export(d, {{"source", t / "in/hidden.pptx"}, {"deck", "deck2"}, {"width", 1280}});
  });
  auto bad = std::async(std::launch::async, [&] {
    return call_export(d, {{"source", t / "in/broken.pptx"}, {"deck", "deck3"}, {"width", 1280}});
  });
  const std::string dir = t / "data/com.trelvix.app/pdf/deck1/";
  Outcome got = deck.get();
  ASSERT_TRUE(got) << got.error();
  // The hidden slide is skipped and leaves no gap: the first and third slides become 001 and 002.
  EXPECT_EQ(got.value(), Json::array({dir + "001.png", dir + "002.png"}));
  for (const auto& p : got.value()) {
    auto [w, h] = png_size(p.get<std::string>());
    EXPECT_EQ(w, 1280u);
    // The 24 x 18 cm page gives 1280 x 18 / 24 = 960.
    EXPECT_EQ(h, 960u);
  }
  Outcome none = hidden.get();
  // An unexpected success is turned into its JSON text, so a mismatch shows what came back.
  EXPECT_EQ(none ? none.value().dump() : none.error(), "sin_diapositivas");
  Outcome broke = bad.get();
  EXPECT_EQ(broke ? broke.value().dump() : broke.error(), "no_se_pudo_abrir");

  // The office program itself (its launcher and the office process it
  // starts) is ended with the script at the time limit; nothing of the
  // export is left running or on disk.
  fs::create_directories(t / "tmp");
  ::setenv("TMPDIR", (t / "tmp").c_str(), 1);
  // TMPDIR was changed only after the three exports had answered, so whatever appears in that
  // folder belongs to the slow export below.
  fs::create_directories(t / "slow");
  auto slow = pptx::export_slides(t / "in/Deck.PPTX", t / "slow", 1280, tools,
                                  {std::chrono::milliseconds(1500), std::chrono::milliseconds(50)});
  EXPECT_EQ(shown(slow), "error: tardo_demasiado");
  // Counts live processes whose command line mentions the new temp folder. The arguments in
  // cmdline are separated by NUL bytes, which a std::string search passes over.
  auto left = [&t] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string cmd = slurp(e.path().string() + "/cmdline");
      if (cmd.find(t / "tmp") != std::string::npos && running(std::atoi(e.path().filename().c_str()))) ++n;
    }
    return n;
  };
  int n = left();
  for (int i = 0; i < 100 && n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = left();
  }
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(fs::is_empty(t / "tmp"));
}
