/*
 * Checks how a Dispatcher finds a command by its exact name, converts the arguments and hands back
 * an Outcome through a callback. The tests build a Call, usually with call_of, pass it to settle,
 * which turns the callback into a return value, and compare the JSON or the whole error text. The
 * commands come from typed, whose handlers read their arguments through Args one at a time and
 * return at the first failure. The order of those reads therefore decides which error a test sees,
 * and changing it breaks the expected texts.
 */
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>

#include "lib/tasks.hpp"

using namespace trelvix;

namespace {

// Takes the arguments by value so that they can be moved into the payload. Raw byte payloads do
// not come through here; those tests fill a Call by hand.
Call call_of(const std::string& name, Json args) {
  Call c;
  c.name = name;
  c.payload = std::move(args);
  return c;
}

// Waits for the outcome, so a command may settle on another thread. The callback holds p by
// reference, which works because a handled call does not leave this function before f.get()
// returns. A refused name must return early: nothing would fulfil the promise and get() would
// block. A second settlement would make set_value throw.
Outcome settle(const Dispatcher& d, Call c, bool* handled = nullptr) {
  std::promise<Outcome> p;
  auto f = p.get_future();
  bool h = d.dispatch(std::move(c), [&p](Outcome o) { p.set_value(std::move(o)); });
  if (handled) *handled = h;
  if (!h) return fail(Dispatcher::not_found("?"));
  return f.get();
}

// A stand-in command taking one argument of each type, in table order.
Dispatcher& typed(TaskRuntime& rt) {
  static Dispatcher d(rt);
  static bool once = [] {
    // Reads port before lan, so a call with both wrong reports port. The pairs in the result are
    // written in the same order, which a later test compares as text.
    d.add({"probe", false, [](const Call& c) -> Outcome {
             Args a(c);
             auto port = a.u16("port");
             if (!port) return fail(port.error());
             auto lan = a.boolean("lan");
             if (!lan) return fail(lan.error());
             return Json{{"port", *port}, {"lan", *lan}};
           }});
    // Returns the sizes of the three containers and then the number itself, as a JSON array, so
    // one short text shows that all four conversions worked.
    d.add({"lists", false, [](const Call& c) -> Outcome {
             Args a(c);
             auto t = a.texts("files");
             if (!t) return fail(t.error());
             auto b = a.bytes("data");
             if (!b) return fail(b.error());
             auto m = a.map("thumbs");
             if (!m) return fail(m.error());
             auto n = a.u32("page");
             if (!n) return fail(n.error());
             return Json{t->size(), b->size(), m->size(), *n};
           }});
    d.add({"nothing", false, [](const Call&) { return done(); }});
    d.add({"throws", false, [](const Call&) -> Outcome { throw std::runtime_error("boom"); }});
    d.add({"slow", true, [](const Call& c) -> Outcome { return Json("from task"); }});
    return true;
  }();
  (void)once;
  return d;
}

}  // namespace

TEST(Dispatch, UnknownAndCaseDifferingNamesAreNotHandled) {
  TaskRuntime rt(1, 1);
  Dispatcher& d = typed(rt);
  // Matching is exact: other capitals or a trailing space make a different name.
  for (const char* name : {"Probe", "probe ", "PROBE", "missing"}) {
    // Starts as true so that the expectation fails unless settle really writes false.
    bool handled = true;
    settle(d, call_of(name, Json::object()), &handled);
    EXPECT_FALSE(handled) << name;
  }
  EXPECT_EQ(Dispatcher::not_found("Read_Text"), "Command Read_Text not found");
}

TEST(Dispatch, ArgumentConversionTexts) {
  TaskRuntime rt(1, 1);
  Dispatcher& d = typed(rt);
  // The port rows sit around the u16 limit: 65535 passes and 70000 is an invalid value. A string
  // or a fraction is an invalid type instead, even when the string holds digits. Unknown keys are
  // ignored, and an array as payload counts as one without the key.
  struct Case {
    Json args;
    std::string want;  // empty: success
  } cases[] = {
      {{{"port", 7000}, {"lan", true}, {"extra", "ignored"}}, ""},
      {{{"port", 65535}, {"lan", false}}, ""},
      {{{"lan", true}}, "invalid args `port` for command `probe`: command probe missing required key port"},
      {{{"port", 70000}, {"lan", true}},
       "invalid args `port` for command `probe`: invalid value: integer `70000`, expected u16"},
      {{{"port", "7000"}, {"lan", true}},
       "invalid args `port` for command `probe`: invalid type: string \"7000\", expected u16"},
      {{{"port", -1}, {"lan", true}},
       "invalid args `port` for command `probe`: invalid value: integer `-1`, expected u16"},
      {{{"port", 1.5}, {"lan", true}},
       "invalid args `port` for command `probe`: invalid type: floating point `1.5`, expected u16"},
      // the first failure wins; later keys are not looked at
      {{{"port", "x"}}, "invalid args `port` for command `probe`: invalid type: string \"x\", expected u16"},
      {{{"port", 1}, {"lan", 1}}, "invalid args `lan` for command `probe`: invalid type: integer `1`, expected a boolean"},
      {Json::array(), "invalid args `port` for command `probe`: command probe missing required key port"},
  };
  for (const auto& c : cases) {
    Outcome o = settle(d, call_of("probe", c.args));
    if (c.want.empty()) {
      // Streaming args.dump() names the failing row, since the rows have no label.
      ASSERT_TRUE(o.ok()) << c.args.dump() << " " << o.error();
    } else {
      ASSERT_FALSE(o.ok()) << c.args.dump();
      EXPECT_EQ(o.error(), c.want);
    }
  }
}

TEST(Dispatch, ListsBytesMapsAndU32) {
  TaskRuntime rt(1, 1);
  Dispatcher& d = typed(rt);
  // Holds the largest values that still fit: 255 for a byte and 4294967295, which is 2^32 - 1, for
  // a u32.
  Json good = {{"files", {"a", "b"}}, {"data", {0, 255}}, {"thumbs", {{"x", "y"}}}, {"page", 4294967295u}};
  Outcome o = settle(d, call_of("lists", good));
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o.value().dump(), "[2,2,1,4294967295]");

  struct Case {
    const char* key;
    Json value;
    std::string want;
  } cases[] = {
      {"files", Json{"a", 1}, "invalid args `files` for command `lists`: invalid type: integer `1`, expected a string"},
      {"files", "a", "invalid args `files` for command `lists`: invalid type: string \"a\", expected a sequence"},
      {"data", Json{1, 256}, "invalid args `data` for command `lists`: invalid value: integer `256`, expected u8"},
      {"thumbs", Json{{"x", 1}}, "invalid args `thumbs` for command `lists`: invalid type: integer `1`, expected a string"},
      {"page", 4294967296u, "invalid args `page` for command `lists`: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    // Each row spoils one key of a valid call. As the handler reads files, data, thumbs and page
    // in turn, the keys before the spoiled one convert and the error can only come from that one.
    Json args = good;
    args[c.key] = c.value;
    Outcome r = settle(d, call_of("lists", args));
    ASSERT_FALSE(r.ok()) << c.key;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(Dispatch, RawBodyToKeyedCommandFailsAtFirstKey) {
  TaskRuntime rt(1, 1);
  Dispatcher& d = typed(rt);
  Call c;
  c.name = "probe";
  // A byte payload has no keys, so the first read, port, fails with a text of its own rather than
  // the one for a missing key.
  c.payload = Bytes{1, 2, 3};
  Outcome o = settle(d, std::move(c));
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(),
            "invalid args `port` for command `probe`: command probe expected a value for key port but the IPC call "
            "used a bytes payload");
  // This handler does not look at its arguments, so the same kind of payload does no harm and the
  // result is null.
  Call n;
  n.name = "nothing";
  n.payload = Bytes{1};
  EXPECT_TRUE(settle(d, std::move(n)).value().is_null());
}

TEST(Dispatch, ResultsKeepFieldOrderAndNullForNothing) {
  TaskRuntime rt(1, 1);
  Dispatcher& d = typed(rt);
  // The arguments arrive with lan first, yet the result starts with port: the order comes from the
  // handler, not from the caller.
  EXPECT_EQ(settle(d, call_of("probe", {{"lan", true}, {"port", 1}})).value().dump(), R"({"port":1,"lan":true})");
  EXPECT_EQ(settle(d, call_of("nothing", Json::object())).value().dump(), "null");
}

TEST(Dispatch, ExceptionsBecomeErrorTextsAndTasksSettleOnce) {
  TaskRuntime rt(2, 1);
  Dispatcher& d = typed(rt);
  // The handler throws a runtime_error; the caller must get its what() text as a failed Outcome,
  // not the exception.
  Outcome o = settle(d, call_of("throws", Json::object()));
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "boom");
  // Counts the settlements. The promise is fulfilled on the first one only, so a second would show
  // up in the count instead of throwing from set_value.
  std::atomic<int> calls{0};
  std::promise<void> p;
  d.dispatch(call_of("slow", Json::object()), [&](Outcome r) {
    EXPECT_EQ(r.value(), "from task");
    if (++calls == 1) p.set_value();
  });
  p.get_future().wait();
  rt.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Dispatch, EventNames) {
  // Letters, digits, dash, slash, colon and underscore are accepted.
  for (const char* ok : {"qz-midi", "a/b:c_d-9", "X"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  // The empty name, a space, a dot, quotes and bytes outside ASCII are refused.
  for (const char* bad : {"", "qz midi", "qz.osc", "qz-\xc3\xa9", "a\"b", "a'b"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}
