/*
 * Checks how loosely typed JSON from a page becomes checked window, dialog and event options, and
 * how chosen paths, monitors and dropped files are turned into the form the pages receive.
 * Refusals are tested beside accepted input, since a wrong type is an error and is not replaced by
 * a default. The last test differs in that it feeds one CrashLog a series of times, where each
 * answer depends on the earlier ones.
 */
#include "specs.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

using namespace trelvix;
using namespace trelvix::shell;

TEST(Specs, WindowOptionsWithDefaultsAndTheTitleRule) {
  auto w = window_spec(Json{{"label", "stage"}, {"url", "stage.html"}});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->url, "trelvix://app/stage.html");
  EXPECT_EQ(w->title, "Trelvix · Escenario");
  // A position that was not given stays unset and does not become 0, which would be a real place
  // on the screen.
  EXPECT_FALSE(w->x.has_value());
  EXPECT_EQ(w->width, 800);
  EXPECT_TRUE(w->decorations && w->focus && w->resizable && !w->always_on_top);

  // The projector of a 150 % monitor at 3840, 0: the page divides, we round.
  auto p = window_spec(Json{{"label", "output-id-2"}, {"url", "identify.html?n=2"}, {"title", "Display 2"},
                            {"x", 2560}, {"y", 0}, {"width", 1280.4}, {"height", 719.6}, {"decorations", false},
                            {"focus", false}, {"alwaysOnTop", true}, {"resizable", false}});
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->title, "Display 2");
  // The page has already divided by the scale: 3840 / 1.5 = 2560.
  EXPECT_EQ(*p->x, 2560);
  // Sizes go to the nearest whole number: 1280.4 gives 1280 and 719.6 gives 720, where cutting off
  // would give 719.
  EXPECT_EQ(p->width, 1280);
  EXPECT_EQ(p->height, 720);
  EXPECT_FALSE(p->decorations || p->focus || p->resizable);
  EXPECT_TRUE(p->always_on_top);
}

TEST(Specs, WindowOptionsThatAreRefused) {
  // Each entry breaks one rule: no label, a space in the label, a foreign address, x without y, a
  // width of zero, a wrong type for width, focus or title, and options that are not an object.
  const Json bad[] = {
      Json{{"url", "stage.html"}},
      Json{{"label", "has space"}},
      Json{{"label", "stage"}, {"url", "https://example.org/"}},
      Json{{"label", "stage"}, {"x", 10}},
      Json{{"label", "stage"}, {"width", 0}},
      Json{{"label", "stage"}, {"width", "800"}},
      Json{{"label", "stage"}, {"focus", 1}},
      Json{{"label", "stage"}, {"title", 5}},
      Json::array(),
  };
  for (const auto& j : bad) EXPECT_FALSE(window_spec(j).ok()) << j.dump();
}

TEST(Specs, DialogOptionsAndFilters) {
  auto d = dialog_spec(Json{{"title", "Abrir"},
                            {"multiple", true},
                            {"filters", {{{"name", "Videos e imágenes"}, {"extensions", {"mp4", ".webm", "PNG"}}}}}});
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_TRUE(d->multiple);
  ASSERT_EQ(d->filters.size(), 1u);
  const auto patterns = filter_patterns(d->filters[0]);
  // Each letter becomes a set of its small and capital form, and digits stay as they are. A
  // leading dot in the given extension is not doubled, so .webm and webm would give the same
  // pattern.
  EXPECT_EQ(patterns, (std::vector<std::string>{"*.[mM][pP]4", "*.[wW][eE][bB][mM]", "*.[pP][nN][gG]"}));
  // Extensions match in any letter case, as everywhere else in the program.
  struct Case {
    const char* name;
    bool shown;
  };
  for (auto [name, shown] : {Case{"Mixed.Mp4", true}, Case{"a.mp4", true}, Case{"B.MP4", true}, Case{"c.webM", true},
                             Case{"d.Png", true}, Case{"e.mp3", false}, Case{"mp4", false}, Case{"f.mp4.txt", false}}) {
    bool any = false;
    // With no flags fnmatch must match the whole name, so f.mp4.txt fails for what follows the
    // extension and plain mp4 fails for want of a dot.
    for (const auto& p : patterns) any = any || ::fnmatch(p.c_str(), name, 0) == 0;
    EXPECT_EQ(any, shown) << name;
  }
  // Null options are accepted, but a value of the wrong type is not, even deep inside a filter.
  EXPECT_TRUE(dialog_spec(nullptr).ok());
  EXPECT_FALSE(dialog_spec(Json{{"filters", "mp4"}}).ok());
  EXPECT_FALSE(dialog_spec(Json{{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}).ok());
  EXPECT_FALSE(dialog_spec(Json{{"multiple", "yes"}}).ok());
}

TEST(Specs, ChosenPathsFollowTheMultipleChoice) {
  // No chosen path gives null in both modes, not an empty list.
  EXPECT_EQ(chosen_paths({}, true), Json(nullptr));
  EXPECT_EQ(chosen_paths({}, false), Json(nullptr));
  EXPECT_EQ(chosen_paths({"/a b/ñ.mp4"}, false), Json("/a b/ñ.mp4"));
  EXPECT_EQ(chosen_paths({"/a", "/b"}, true), (Json{"/a", "/b"}));
  // One path is still a list when several were allowed, so the shape depends on the mode and not
  // on how many were chosen.
  EXPECT_EQ(chosen_paths({"/a"}, true), (Json{"/a"}));
}

TEST(Specs, MonitorsInPhysicalPixels) {
  // Position and size are both multiplied by the scale of 2: 1920 becomes 3840, and 1280 by 720
  // becomes 2560 by 1440.
  EXPECT_EQ(monitor_record("HDMI-1", 1920, 0, 1280, 720, 2).dump(),
            R"({"name":"HDMI-1","position":{"x":3840,"y":0},"size":{"width":2560,"height":1440},"scaleFactor":2})");
  // A missing name becomes empty text, and a scale of 0 is taken as 1, which keeps the size from
  // becoming zero.
  EXPECT_EQ(monitor_record(nullptr, 0, 0, 1920, 1080, 0).dump(),
            R"({"name":"","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scaleFactor":1})");
}

TEST(Specs, FileUrisOfADrop) {
  // Comment lines, blank lines and other schemes are dropped. Percent escapes are left undecoded,
  // and the last line needs no line end.
  EXPECT_EQ(file_uris("# comment\r\nfile:///home/a%20b/%C3%B1.mp4\r\nhttp://x/y\r\n\r\nfile:///tmp/x.png"),
            (std::vector<std::string>{"file:///home/a%20b/%C3%B1.mp4", "file:///tmp/x.png"}));
  EXPECT_TRUE(file_uris("").empty());
}

TEST(Specs, EventsNeedAValidName) {
  auto e = event_spec(Json{{"event", "qz-state"}, {"payload", {{"v", 7}}}});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->payload, (Json{{"v", 7}}));
  // A missing payload becomes null. This name also shows the punctuation that is allowed: slash,
  // colon, underscore and dash.
  EXPECT_EQ(event_spec(Json{{"event", "a/b:c_d-1"}})->payload, Json(nullptr));
  for (const char* bad : {"", "qz state", "qz.state", "ñ", "a\nb"})
    EXPECT_FALSE(event_spec(Json{{"event", bad}}).ok()) << bad;
  EXPECT_FALSE(event_spec(Json{{"payload", 1}}).ok());
}

TEST(Specs, ACrashingPageIsReloadedTwiceInAMinuteThenLeft) {
  // One second in the unit that reload_after takes, which is microseconds.
  constexpr long long s = 1'000'000;
  struct Step {
    long long at;
    bool reload;
  };
  // Failures spread over more than a minute keep being reloaded; the third
  // within one minute is left, and so is every further one in that minute.
  const std::vector<Step> steps = {{0, true}, {30 * s, true}, {61 * s, true}, {80 * s, false}, {85 * s, false},
                                   {200 * s, true}};
  // One log sees all the steps in time order. At 61 s the failure at 0 is over a minute old, so
  // only 30 and 61 count and the page is reloaded. At 80 s the failures at 30, 61 and 80 make
  // three, so it is left. By 200 s they have all expired.
  CrashLog log;
  for (const auto& st : steps) EXPECT_EQ(log.reload_after(st.at), st.reload) << st.at / s;
}
