/*
 * Checks the rules for what a page of the shell may do: which calls are taken, which window labels
 * and addresses are accepted, and where a request is routed. The functions under test are called
 * directly with plain values, so no window or server is involved. Most tests walk a table that
 * puts accepted inputs beside near misses, so that loosening a comparison makes a row fail.
 */
#include "access.hpp"

#include <gtest/gtest.h>

using namespace trelvix::shell;

TEST(Access, KeyAndOriginDecideWhetherACallIsTaken) {
  const std::string key = "00112233445566778899aabbccddeeff";
  // The wrong keys are near misses: one differs only in its last digit, one has 31 digits and one
  // has 33. A comparison that stopped at the shorter length would let the last two through.
  const std::string same = key, other = "00112233445566778899aabbccddeefe", shorter = key.substr(0, 31),
                    longer = key + "0", empty;
  // The lookalike begins with our whole origin, so a prefix test would accept it. The opaque
  // origin is the text null, which is not the same as no origin.
  const std::string own = "trelvix://app", opaque = "null", web = "http://127.0.0.1:8080",
                    lookalike = "trelvix://app.evil", other_host = "trelvix://other";
  struct Case {
    const std::string* key;
    const std::string* origin;
    bool ok;
  };
  // A null pointer means the value was not sent. With the right key a missing origin is accepted,
  // but an origin that is sent must be ours; our own origin does not make up for a missing key.
  const Case cases[] = {
      {&same, nullptr, true},     {&same, &own, true},          {&same, &opaque, false},
      {&same, &web, false},       {&same, &lookalike, false},   {&same, &other_host, false},
      {&other, nullptr, false},   {&shorter, nullptr, false},   {&longer, nullptr, false},
      {&empty, nullptr, false},   {nullptr, nullptr, false},    {nullptr, &own, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call_allowed(c.key, c.origin, key), c.ok)
        << (c.key ? *c.key : "(no key)") << " from " << (c.origin ? *c.origin : "(no origin)");
  EXPECT_FALSE(key_matches("", ""));  // an empty key never matches
}

TEST(Access, PermittedLabelsAreExactOrOutputPrefixed) {
  // The prefix includes the dash: output- passes with nothing after it, while outputs fails.
  // Letter case counts throughout.
  for (const char* yes : {"main", "monitor", "output", "output-", "output-disp-1", "output-id-3", "stage"})
    EXPECT_TRUE(label_permitted(yes)) << yes;
  for (const char* no : {"Main", "main2", "MAIN", "outputs", "Output-1", "stage2", "Stage", "monitor-1", "", "helper"})
    EXPECT_FALSE(label_permitted(no)) << no;
}

TEST(Access, TitleRuleOfRunTimeWindows) {
  struct Case {
    const char* label;
    const char* title;
  };
  // Labels that match neither the output rule nor stage get the monitor title. Stage with a
  // capital letter falls there because the comparison is exact.
  const Case cases[] = {{"output-disp-1", "Trelvix · Proyector"}, {"output", "Trelvix · Proyector"},
                        {"output-id-2", "Trelvix · Proyector"},   {"stage", "Trelvix · Escenario"},
                        {"monitor", "Trelvix · Monitores"},       {"Stage", "Trelvix · Monitores"},
                        {"main2", "Trelvix · Monitores"}};
  for (const auto& c : cases) EXPECT_EQ(window_title(c.label), c.title) << c.label;
}

TEST(Access, OnlyOurOriginIsShown) {
  // The bare origin passes without a path. Of the about: pages only these two are listed as
  // allowed, and about:config is refused below.
  for (const char* yes : {"trelvix://app/index.html", "trelvix://app/identify.html?n=2", "trelvix://app", "about:blank",
                          "about:srcdoc"})
    EXPECT_TRUE(navigation_allowed(yes)) << yes;
  for (const char* no : {"http://127.0.0.1:8080/", "https://example.org/", "file:///etc/passwd", "trelvix://other/",
                         "trelvix://app.evil/x", "data:text/html,hi", "javascript:alert(1)", "about:config"})
    EXPECT_FALSE(navigation_allowed(no)) << no;
}

TEST(Access, PagesOfNewWindowsResolveOnOurOrigin) {
  struct Case {
    const char* given;
    const char* url;  // nullptr: refused
  };
  // One leading slash is a path on our origin, but two start a host name, so those two rows end
  // differently. An address that is already complete is accepted only on our origin. The last row
  // holds a single backslash and is refused.
  const Case cases[] = {
      {"stage.html", "trelvix://app/stage.html"},
      {"/output.html", "trelvix://app/output.html"},
      {"identify.html?n=3", "trelvix://app/identify.html?n=3"},
      {"trelvix://app/monitor.html", "trelvix://app/monitor.html"},
      {"", "trelvix://app/"},
      {"http://127.0.0.1/x", nullptr},
      {"//evil.example/x", nullptr},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"trelvix://other/x", nullptr},
      {"a\\b", nullptr},
  };
  for (const auto& c : cases) {
    auto u = page_url(c.given);
    if (c.url)
      EXPECT_EQ(u.value_or("(refused)"), c.url) << c.given;
    else
      EXPECT_FALSE(u.has_value()) << c.given;
  }
}

TEST(Access, RoutesOfTheAppScheme) {
  struct Case {
    const char* method;
    const char* path;
    Route::Kind kind;
    const char* name;
  };
  // The method is part of the choice: GET on a command path is looked up as an asset, and only
  // POST reaches a command. Asset names keep their leading slash, while command names lose the
  // prefix and are percent-decoded, so no%20such%20thing becomes three words. The broken escape
  // %zz is refused, and so is an empty shell name, although an empty command name is not.
  const Case cases[] = {
      {"GET", "/index.html", Route::Asset, "/index.html"},
      {"HEAD", "/vendor/pdfjs/pdf.min.mjs", Route::Asset, "/vendor/pdfjs/pdf.min.mjs"},
      {"GET", "/__cmd/read_text", Route::Asset, "/__cmd/read_text"},
      {"POST", "/__cmd/read_text", Route::Command, "read_text"},
      {"POST", "/__cmd/no%20such%20thing", Route::Command, "no such thing"},
      {"POST", "/__shell/window/create", Route::Shell, "window/create"},
      // An empty command name is a name like any other: not found by the dispatcher.
      {"POST", "/__cmd/", Route::Command, ""},
      {"POST", "/__shell/", Route::Refused, ""},
      {"POST", "/__cmd/%zz", Route::Refused, ""},
      {"POST", "/index.html", Route::Refused, ""},
      {"OPTIONS", "/__cmd/read_text", Route::Refused, ""},
      {"PUT", "/__cmd/read_text", Route::Refused, ""},
  };
  for (const auto& c : cases) {
    auto r = route_of(c.method, c.path);
    EXPECT_EQ(r.kind, c.kind) << c.method << " " << c.path;
    EXPECT_EQ(r.name, c.name) << c.method << " " << c.path;
  }
}

TEST(Access, RequestPathDropsQueryAndFragment) {
  EXPECT_EQ(request_path("trelvix://app/identify.html?n=2"), "/identify.html");
  EXPECT_EQ(request_path("trelvix://app/a/b.js#x"), "/a/b.js");
  // An address without a path gives the root, the same as one ending in a slash.
  EXPECT_EQ(request_path("trelvix://app"), "/");
  EXPECT_EQ(request_path("trelvix://app/"), "/");
}

TEST(Access, NestingDepthOfJsonText) {
  struct Case {
    std::string text;
    bool deeper;
  };
  const std::string deep = std::string(kMaxNesting + 100, '[') + std::string(kMaxNesting + 100, ']');
  // Exactly the limit, which is still accepted. The table wraps it in one more pair of brackets to
  // reach kMaxNesting + 1, the first depth that is refused.
  const std::string at_limit = std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']');
  const Case cases[] = {
      {"{}", false},
      {R"({"a":[1,{"b":[2]}]})", false},
      {at_limit, false},
      {"[" + at_limit + "]", true},
      {deep, true},
      {"{\"a\":" + deep + "}", true},
      // Brackets inside texts do not count, escaped quotes included.
      {"\"" + deep + "\"", false},
      {R"(["\"[[[[", 1])", false},
      // Unbalanced or cut-off text is the parser's business, not this count's.
      {std::string(kMaxNesting + 1, '{'), true},
  };
  // Only the first 40 characters are printed on failure, as some texts hold hundreds of brackets
  // or more.
  for (const auto& c : cases) EXPECT_EQ(nested_too_deep(c.text), c.deeper) << c.text.substr(0, 40);
}
