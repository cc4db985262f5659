/*
 * Checks the steps taken at program start: cleaning inherited environment variables, choosing CPU
 * painting, reading switches, making the invoke key and running work on a thread with a large
 * stack. It also checks which window event ends the program. The first two tests change the
 * environment of the test process itself, so they set the variables before each case and clear
 * them at the end.
 */
#include "startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace trelvix::shell;

TEST(Startup, RemovesInheritedBrowserAndInspectorVariables) {
  struct Case {
    bool keep_inspector;
    bool inspector_left;
  };
  // The browser arguments are removed in both cases; the flag decides only about the inspector
  // variables.
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    ::setenv(kBrowserArgsVar, "--remote-debugging-port=9222", 1);
    for (const char* v : kInspectorVars) ::setenv(v, "127.0.0.1:9222", 1);
    ASSERT_TRUE(remove_inherited_vars(c.keep_inspector).ok());
    EXPECT_EQ(std::getenv(kBrowserArgsVar), nullptr);
    for (const char* v : kInspectorVars) EXPECT_EQ(std::getenv(v) != nullptr, c.inspector_left) << v;
  }
  // Not set at all: no error either.
  for (const char* v : kInspectorVars) ::unsetenv(v);
  EXPECT_TRUE(remove_inherited_vars(false).ok());
}

TEST(Startup, PaintsOnTheCpuOnlyWithoutAGpuAndWithoutTheOperatorsOwnSetting) {
  namespace fs = std::filesystem;
  // A temporary folder takes the place of the device folder, so the result does not depend on the
  // hardware of the test machine.
  const fs::path top = fs::path(::testing::TempDir()) / "startup-dri";
  // Clears what an interrupted earlier run may have left, since a stray file here could change a
  // case.
  fs::remove_all(top);
  fs::create_directories(top / "gpu");
  fs::create_directories(top / "card-only");
  std::ofstream(top / "gpu" / "card0");
  // This name is what separates the two folders: both have card0, but only this one has a render
  // node. An empty ordinary file is enough for the check.
  std::ofstream(top / "gpu" / "renderD128");
  std::ofstream(top / "card-only" / "card0");
  struct Case {
    const char* dir;
    const char* preset;  // the operator's own value, or none
    bool set;            // whether the program sets it
    const char* after;
  };
  // A value that is already set is kept, be it 0 or 1, and the function then reports that it set
  // nothing. Only the two rows with neither a render node nor a preset get 1.
  const Case cases[] = {
      {"gpu", nullptr, false, nullptr},
      {"card-only", nullptr, true, "1"},  // a display device with no GPU to render on
      {"missing", nullptr, true, "1"},    // no /dev/dri at all: a software-only machine
      {"missing", "0", false, "0"},
      {"gpu", "1", false, "1"},
  };
  for (const Case& c : cases) {
    // Each case starts from a known state; otherwise the value set by one row would look like the
    // operator's own in the next.
    if (c.preset) ::setenv(kCpuPaintingVar, c.preset, 1);
    else ::unsetenv(kCpuPaintingVar);
    auto r = paint_on_cpu_without_gpu(top / c.dir);
    ASSERT_TRUE(r.ok()) << c.dir;
    EXPECT_EQ(*r, c.set) << c.dir;
    // Either side may be null, so both are turned into text before they are compared.
    const char* now = std::getenv(kCpuPaintingVar);
    EXPECT_EQ(now ? std::string(now) : "(none)", c.after ? c.after : "(none)") << c.dir;
  }
  ::unsetenv(kCpuPaintingVar);
  fs::remove_all(top);
}

TEST(Startup, InspectorSettingIsAnyValueButZero) {
  // A null pointer is what getenv gives for an unset variable, and it counts as off, like empty
  // text.
  EXPECT_FALSE(inspector_setting(nullptr));
  EXPECT_FALSE(inspector_setting(""));
  EXPECT_FALSE(inspector_setting("0"));
  EXPECT_TRUE(inspector_setting("1"));
  EXPECT_TRUE(inspector_setting("yes"));
}

TEST(Startup, InvokeKeyIs16RandomBytesAsHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto k = make_invoke_key();
    ASSERT_TRUE(k.ok());
    // Two hex digits for each of the 16 bytes.
    ASSERT_EQ(k->size(), 32u);
    EXPECT_EQ(k->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*k);
  }
  // With 128 random bits a repeat among twenty keys is practically impossible, so a smaller set
  // means the keys are not fresh.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Startup, OnlyTheDestructionOfMainEndsTheProgram) {
  struct Case {
    const char* label;
    WindowEvent ev;
    bool ends;
  };
  // The label must be exactly main, with no other case and no trailing space, and the event must
  // be Destroyed. A close request for main does not end the program by itself.
  const Case cases[] = {
      {"main", WindowEvent::Destroyed, true},       {"Main", WindowEvent::Destroyed, false},
      {"MAIN", WindowEvent::Destroyed, false},      {"main2", WindowEvent::Destroyed, false},
      {"main ", WindowEvent::Destroyed, false},     {"stage", WindowEvent::Destroyed, false},
      {"output-disp-1", WindowEvent::Destroyed, false}, {"", WindowEvent::Destroyed, false},
      {"main", WindowEvent::CloseRequested, false}, {"main", WindowEvent::Created, false},
      {"main", WindowEvent::Focused, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_program(c.label, c.ev), c.ends) << c.label << " " << int(c.ev);
}

TEST(Startup, OnlyTheAutomationSwitchCounts) {
  const char* a[] = {"trelvix", "--automation"};
  EXPECT_TRUE(read_switches(2, const_cast<char**>(a)).automation);
  // Each of these misses the exact text: by a capital letter, by missing dashes, by an added value
  // or by being a file name.
  const char* b[] = {"trelvix", "--Automation", "automation", "--automation=1", "show.trelvix"};
  EXPECT_FALSE(read_switches(5, const_cast<char**>(b)).automation);
  const char* c[] = {"trelvix"};
  EXPECT_FALSE(read_switches(1, const_cast<char**>(c)).automation);
}

TEST(Startup, ContextThreadHasItsNameAnd8MiBStack) {
  std::size_t stack = 0;
  char name[32] = {};
  bool ran = false;
  // The closure writes to locals of this test by reference, so run_on_big_stack has to wait for
  // the thread to finish.
  auto r = run_on_big_stack("trelvix-context", [&] {
    pthread_attr_t attr;
    // A failed ASSERT leaves only this closure, not the test. The variable ran then stays false,
    // and the check after the call reports it.
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    // Deep enough to overflow a 1 MiB stack.
    volatile char big[4 * 1024 * 1024];
    // Touching both ends makes the thread really use the 4 MiB, and volatile keeps the compiler
    // from dropping the writes.
    big[0] = 1;
    big[sizeof big - 1] = 1;
    ran = big[0] == 1;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(ran);  // and finished before run_on_big_stack returned
  // At least, not exactly, because the system may round the stack size up.
  EXPECT_GE(stack, kContextStack);
  // The name has 15 characters, the most that Linux keeps for a thread, so a longer one would not
  // fit.
  EXPECT_STREQ(name, "trelvix-context");
}
