// The bounded hand-over between a receiver thread and the pages.
#include "control/mailbox.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace trelvix;
using namespace trelvix::control;
using namespace std::chrono_literals;

namespace {

OscItem osc(const std::string& addr, Json v) { return {addr, std::move(v)}; }

// Takes until the mailbox is empty, so the calling test can post again afterwards and see only new
// events.
std::vector<std::string> drain(Mailbox& box) {
  std::vector<std::string> out;
  while (auto p = box.take()) out.push_back(p->dump());
  return out;
}

}  // namespace

TEST(Mailbox, AFaderKeepsItsLatestValueWhileThePagesAreBehind) {
  Mailbox box;
  box.post_osc(osc("/qz/master", 0.25));
  box.post_osc(osc("/qz/other", 1));
  box.post_osc(osc("/qz/master", 0.5));
  box.post_osc(osc("/qz/master", 0.75));
  // Two later values replaced the waiting 0.25, and each replacement counts as one drop. The fader
  // keeps its original place ahead of /qz/other.
  EXPECT_EQ(box.size(), 2u);
  EXPECT_EQ(box.dropped(), 2u);
  // The drop count is a running total for the whole mailbox, so /qz/other reports 2 as well
  // although none of its own values was lost.
  EXPECT_EQ(drain(box), (std::vector<std::string>{R"({"addr":"/qz/master","value":0.75,"dropped":2})",
                                                  R"({"addr":"/qz/other","value":1,"dropped":2})"}));
  // Nothing waiting: a new value is a new event.
  box.post_osc(osc("/qz/master", 0.9));
  EXPECT_EQ(box.size(), 1u);
}

TEST(Mailbox, PressesReleasesAndTriggersAreKeptEach) {
  Mailbox box;
  // Neighbouring equal values stay apart too: the two nulls are two triggers, and merging them
  // would lose one.
  for (Json v : {Json(1), Json(0), Json(1), Json(0), Json(nullptr), Json(nullptr), Json(1)})
    box.post_osc(osc("/qz/tap", v));
  box.post_osc(osc("/qz/tap", 0.5));  // a level after a press merges into it
  EXPECT_EQ(box.dropped(), 1u);
  auto got = drain(box);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], R"({"addr":"/qz/tap","value":1,"dropped":1})");
  EXPECT_EQ(got[1], R"({"addr":"/qz/tap","value":0,"dropped":1})");
  EXPECT_EQ(got[4], R"({"addr":"/qz/tap","value":null,"dropped":1})");
  // The 0.5 replaced the waiting 1 and took its place, so seven entries remain, not eight.
  EXPECT_EQ(got[6], R"({"addr":"/qz/tap","value":0.5,"dropped":1})");
}

TEST(Mailbox, PastTheCapTheOldestGoesAndIsCounted) {
  Mailbox box(4);
  // Every address is different, so nothing merges and the cap alone decides: 0 to 5 are pushed
  // out, 6 to 9 remain.
  for (int i = 0; i < 10; ++i) box.post_osc(osc("/qz/" + std::to_string(i), nullptr));
  EXPECT_EQ(box.size(), 4u);
  EXPECT_EQ(box.dropped(), 6u);
  auto got = drain(box);
  EXPECT_EQ(got.front(), R"({"addr":"/qz/6","value":null,"dropped":6})");
  // A dropped entry's address no longer merges into anything.
  Mailbox small(2);
  small.post_osc(osc("/a", 0.1));
  small.post_osc(osc("/b", 0.1));
  small.post_osc(osc("/c", 0.1));  // "/a" goes
  // The earlier "/a" entry is gone, so this value must queue behind "/c" as a new entry. A
  // leftover reference to the old entry would send it to a place that no longer exists.
  small.post_osc(osc("/a", 0.2));  // "/b" goes
  EXPECT_EQ(drain(small), (std::vector<std::string>{R"({"addr":"/c","value":0.1,"dropped":2})",
                                                    R"({"addr":"/a","value":0.2,"dropped":2})"}));
}

TEST(Mailbox, ADmxUniverseMergesToItsLatestLevelsInChannelOrder) {
  Mailbox box;
  box.post_dmx(1, {{5, 10}, {7, 20}});
  box.post_dmx(2, {{1, 1}});
  box.post_dmx(1, {{3, 30}, {7, 40}});
  box.post_dmx(1, {});  // nothing changed: nothing to send, nothing dropped
  // One waiting event was merged into another, which counts once however many channels it carried.
  EXPECT_EQ(box.dropped(), 1u);
  // Channel 7 takes the later level 40, channel 5 keeps 10, and channel 3 is sorted in front
  // although it arrived last.
  EXPECT_EQ(drain(box), (std::vector<std::string>{R"({"universe":1,"changes":[[3,30],[5,10],[7,40]],"dropped":1})",
                                                  R"({"universe":2,"changes":[[1,1]],"dropped":1})"}));
}

TEST(Mailbox, NothingDroppedLeavesThePayloadsAsTheyWere) {
  Mailbox box;
  box.post_osc(osc("/qz/a", 1));
  box.post_dmx(0, {{1, 255}});
  // With nothing dropped the "dropped" key is absent, not written as zero.
  EXPECT_EQ(drain(box), (std::vector<std::string>{R"({"addr":"/qz/a","value":1})",
                                                  R"({"universe":0,"changes":[[1,255]]})"}));
}

namespace {

// A sink whose pages answer only when the test says so.
struct HeldSink {
  std::mutex m;
  std::vector<std::pair<Json, Taken>> got;
  // Stores each event together with its answer callback. Until that callback is called, the pump
  // counts the event as on its way. The returned function refers to this object, which must
  // outlive its use.
  PacedSink sink() {
    return [this](const std::string&, Json p, Taken t) {
      std::lock_guard l(m);
      got.emplace_back(std::move(p), std::move(t));
    };
  }
  std::size_t count() {
    std::lock_guard l(m);
    return got.size();
  }
  // Answers every event received so far that was not answered yet.
  void answer(std::size_t& done) {
    // Callbacks are collected under the lock and called after it is released. An answer can make
    // the pump send more events at once, which enters the sink on the same thread and would
    // deadlock on the mutex.
    std::vector<Taken> now;
    {
      std::lock_guard l(m);
      for (; done < got.size(); ++done) now.push_back(got[done].second);
    }
    for (auto& t : now) t();
  }
};

}  // namespace

TEST(Pump, OnlyAWindowOfEventsIsOnItsWayAndTheRestWaitsBounded) {
  HeldSink pages;
  auto pump = std::make_shared<Pump>("qz-osc", pages.sink(), 8, 100);
  for (int i = 0; i < 10'000; ++i) pump->post_osc(osc("/qz/" + std::to_string(i), nullptr));
  EXPECT_EQ(pages.count(), 8u);
  EXPECT_EQ(pump->waiting(), 100u);
  // Events 0 to 7 went out and 9900 to 9999 are waiting, so 10,000 - 108 = 9,892 were dropped.
  EXPECT_EQ(pump->dropped(), 10'000u - 108);
  // As the pages answer, the rest follows in order, and then nothing more.
  std::size_t done = 0;
  while (done < pages.count()) pages.answer(done);
  ASSERT_EQ(pages.count(), 108u);
  EXPECT_EQ(pages.got[7].first["addr"], "/qz/7");
  // The jump from 7 to 9900 shows that the oldest waiting events were given up, not the newest.
  EXPECT_EQ(pages.got[8].first["addr"], "/qz/9900");
  EXPECT_EQ(pages.got.back().first["addr"], "/qz/9999");
  EXPECT_EQ(pages.got.back().first["dropped"], 10'000 - 108);
  EXPECT_EQ(pump->waiting(), 0u);
}

TEST(Pump, WhatWaitsGoesOnInBatchesAsHalfTheWindowComesFree) {
  HeldSink pages;
  auto pump = std::make_shared<Pump>("qz-osc", pages.sink(), 8, 100);
  for (int i = 0; i < 20; ++i) pump->post_osc(osc("/qz/" + std::to_string(i), nullptr));
  ASSERT_EQ(pages.count(), 8u);  // each went alone, as it came
  auto answer = [&](std::size_t i) { pages.got[i].second(); };
  for (std::size_t i = 0; i < 3; ++i) answer(i);
  // Three free places are less than half of the window of 8, so the twelve waiting events stay
  // put.
  EXPECT_EQ(pages.count(), 8u);
  answer(3);
  ASSERT_EQ(pages.count(), 12u);  // half the window free: four go as one batch
  for (std::size_t i = 4; i < 8; ++i) answer(i);
  ASSERT_EQ(pages.count(), 16u);
  // A batch's places come free together, once the page has taken all of it.
  for (std::size_t i = 8; i < 11; ++i) answer(i);
  EXPECT_EQ(pages.count(), 16u);
  answer(11);
  // Three answers from the batch of four freed nothing; the fourth frees all four places, and the
  // last four events go out.
  ASSERT_EQ(pages.count(), 20u);
  EXPECT_EQ(pages.got[19].first["addr"], "/qz/19");
  EXPECT_EQ(pump->waiting(), 0u);
}

TEST(Pump, EventsAnsweredAtOnceAllGoThroughInOrder) {
  std::vector<std::string> seen;
  auto pump = std::make_shared<Pump>("qz-osc", paced_sink_of([&](const std::string& n, Json p) {
    seen.push_back(n + p.dump());
  }, {}));
  // Addresses repeat, yet all 3000 arrive because each is answered before the next is posted. The
  // last has i = 2999, giving address 2999 % 7 = 3 and value 2999 % 2 = 1.
  for (int i = 0; i < 3000; ++i) pump->post_osc(osc("/qz/" + std::to_string(i % 7), i % 2));
  ASSERT_EQ(seen.size(), 3000u);
  EXPECT_EQ(seen[2999], R"(qz-osc{"addr":"/qz/3","value":1})");
  EXPECT_EQ(pump->dropped(), 0u);
}

TEST(Pump, AnswersThatNeverComeStopTheFlowOnlyForAWhile) {
  HeldSink pages;
  auto pump = std::make_shared<Pump>("qz-dmx", pages.sink(), 4, 100);
  for (std::uint16_t u = 0; u < 10; ++u) pump->post_dmx(u, {{1, 1}});
  EXPECT_EQ(pages.count(), 4u);
  // A tick this soon finds no event old enough to write off, so the full window stays closed.
  pump->tick();
  EXPECT_EQ(pages.count(), 4u);
  std::this_thread::sleep_for(Pump::kLost + 200ms);
  pump->tick();  // the receiver's idle turn
  // Writing off the four unanswered events frees the window for four more, which leaves two
  // waiting.
  EXPECT_EQ(pages.count(), 8u);
  // A late answer to a written-off event changes nothing.
  std::size_t done = 0;
  std::vector<Taken> first;
  for (int i = 0; i < 4; ++i) first.push_back(pages.got[i].second);
  for (auto& t : first) t();
  // If late answers freed places again, the last two events would go out here and more than four
  // would be unanswered.
  EXPECT_EQ(pages.count(), 8u);
  done = 4;
  pages.answer(done);
  EXPECT_EQ(pages.count(), 10u);
}

TEST(Pump, AnswersFromAnotherThreadWhileTheReceiverPosts) {
  std::mutex m;
  std::vector<Taken> pending;
  std::vector<std::string> seen;
  // This sink runs on the posting thread and also on the answering thread, since an answer can
  // release waiting events. The mutex guards both lists for that reason.
  auto pump = std::make_shared<Pump>("qz-osc", [&](const std::string&, Json p, Taken t) {
    std::lock_guard l(m);
    seen.push_back(p["addr"]);
    pending.push_back(std::move(t));
  }, 16, 10'000);
  std::atomic<bool> done{false};
  std::thread pages([&] {
    while (!done) {
      std::vector<Taken> now;
      {
        std::lock_guard l(m);
        now.swap(pending);
      }
      // Called without the lock, because an answer may call the sink again, which takes the same
      // mutex.
      for (auto& t : now) t();
      std::this_thread::yield();
    }
  });
  // The cap of 10,000 is above the 5000 events posted, so none may be dropped however slowly the
  // other thread answers.
  for (int i = 0; i < 5000; ++i) pump->post_osc(osc("/" + std::to_string(i), nullptr));
  for (int i = 0; i < 2000 && pump->waiting(); ++i) std::this_thread::sleep_for(1ms);
  done = true;
  // An empty queue can still mean that the other thread is handing over the last batch. Joining
  // lets that call finish before the list is checked.
  pages.join();
  std::lock_guard l(m);
  ASSERT_EQ(seen.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(seen[i], "/" + std::to_string(i));
}
