// The byte-level decoders and encoders, and the MIDI clock, without sockets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "control/artnet.hpp"
#include "control/midi.hpp"
#include "control/osc.hpp"
#include "osc_build.hpp"

using namespace trelvix;
using namespace trelvix::control;
namespace o = trelvix::testing::osc;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds an ArtDmx datagram by hand. The Length field and the number of data bytes are separate
// arguments so that a test can make them disagree. The universe goes in low byte first (subuni,
// then net), Length high byte first, and the data starts at byte 18.
Bytes artnet(std::uint8_t subuni, std::uint8_t net, std::uint16_t length, std::size_t data_bytes,
             std::uint8_t fill = 0) {
  Bytes p = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 14, 0, 0, subuni, net,
             std::uint8_t(length >> 8), std::uint8_t(length)};
  p.resize(18 + data_bytes, fill);
  return p;
}

// The packet must hold at least 18 bytes, so callers check its size first.
Bytes header_of(const Bytes& p) { return Bytes(p.begin(), p.begin() + 18); }

}  // namespace

TEST(ArtDmxEncode, PacketsByteForByte) {
  struct Case {
    std::uint16_t universe;
    std::size_t levels;
    std::size_t size;
    Bytes header;
  };
  // The 14 bytes that every expected header shares. Each case adds four more: universe low and
  // high byte, then length high and low byte.
  const Bytes id = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0x00, 0x0E, 0, 0};
  auto with = [&](Bytes tail) {
    Bytes h = id;
    h.insert(h.end(), tail.begin(), tail.end());
    return h;
  };
  // The size column is 18 header bytes plus the data sent: 3 levels are padded to 4, giving 22,
  // and 600 are cut to 512, giving 530. Universe 0x8123 loses bit 15 and becomes 0x0123, written
  // as 0x23, 0x01.
  const Case cases[] = {
      {0, 3, 22, with({0x00, 0x00, 0x00, 0x04})},       // odd count: padded to 4
      {1, 600, 530, with({0x01, 0x00, 0x02, 0x00})},    // beyond 512: not sent
      {2, 0, 18, with({0x02, 0x00, 0x00, 0x00})},       // nothing: header only
      {0x8123, 2, 20, with({0x23, 0x01, 0x00, 0x02})},  // bit 15 dropped
      {0x7FFF, 512, 530, with({0xFF, 0x7F, 0x02, 0x00})},
  };
  for (const Case& c : cases) {
    Bytes levels(c.levels);
    // Levels count up from 1 and wrap to 0 after 255. Starting at 1 makes a padding zero differ
    // from the data next to it: three levels are sent as 1, 2, 3, 0.
    std::iota(levels.begin(), levels.end(), 1);
    Bytes p = encode_artdmx(c.universe, levels);
    // This has to stop the test on a mismatch, because the header copy and the indexing below read
    // the packet without checking its size.
    ASSERT_EQ(p.size(), c.size) << c.universe;
    EXPECT_EQ(header_of(p), c.header) << c.universe;
    for (std::size_t i = 0; i < std::min<std::size_t>(c.levels, 512); ++i) ASSERT_EQ(p[18 + i], levels[i]);
    // An odd count below 512 is the one case with a padding byte, and that byte is then the last
    // of the packet.
    if (c.levels % 2 == 1 && c.levels < 512) {
      EXPECT_EQ(p.back(), 0);
    }
  }
}

TEST(ArtDmxDecode, AcceptsAndRejects) {
  struct Case {
    const char* what;
    Bytes datagram;
    bool accepted;
    std::uint16_t universe = 0;
    std::size_t levels = 0;
  };
  // Each of these three starts as a valid frame and has one byte changed: byte 7 ends the ID, byte
  // 9 is the high half of the opcode, byte 11 the low half of the protocol version.
  Bytes no_zero = artnet(0, 0, 2, 2);
  no_zero[7] = ' ';
  Bytes poll = artnet(0, 0, 2, 2);
  poll[9] = 0x20;
  Bytes protver0 = artnet(1, 0, 2, 2);
  protver0[11] = 0;
  // Length is capped at 512 before it is compared with the data present, so 600 passes with 512
  // bytes. Length 100 fails because only 92 bytes follow the header. Net 0x81 loses its top bit:
  // 0x01 * 256 + 0x02 is universe 258.
  const Case cases[] = {
      {"full frame", artnet(0, 0, 512, 512), true, 0, 512},
      {"header only", artnet(0, 0, 0, 0), true, 0, 0},
      {"17 bytes", [] { Bytes b = artnet(0, 0, 0, 0); b.pop_back(); return b; }(), false},
      {"Length 600 in 530 bytes", artnet(0, 0, 600, 512), true, 0, 512},
      {"Length 100 in 110 bytes", artnet(0, 0, 100, 92), false},
      {"odd Length", artnet(0, 0, 3, 3), true, 0, 3},
      {"Net 0x81 SubUni 0x02", artnet(0x02, 0x81, 2, 2), true, 258, 2},
      {"poll opcode", poll, false},
      {"ID without zero byte", no_zero, false},
      {"ProtVer 0", protver0, true, 1, 2},
      {"empty", Bytes{}, false},
  };
  for (const Case& c : cases) {
    auto f = decode_artdmx(c.datagram);
    ASSERT_EQ(f.has_value(), c.accepted) << c.what;
    // A rejected datagram has no frame to look into.
    if (!f) continue;
    EXPECT_EQ(f->universe, c.universe) << c.what;
    EXPECT_EQ(f->levels.size(), c.levels) << c.what;
  }
}

TEST(ArtDmxDecode, RoundTripsTheEncoder) {
  Bytes levels = {10, 20, 30};
  Bytes p = encode_artdmx(0x1234, levels);
  auto f = decode_artdmx(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->universe, 0x1234);
  // Three levels go in and four come out: the encoder's padding byte is counted in Length, so the
  // decoder cannot tell it from a real level.
  EXPECT_EQ(Bytes(f->levels.begin(), f->levels.end()), (Bytes{10, 20, 30, 0}));
}

TEST(DmxImages, FirstFrameSetsTheReferenceThenOnlyChangesCount) {
  DmxImages images;
  Bytes full(512, 0);
  auto frame = [](std::uint16_t u, const Bytes& l) { return ArtDmx{u, l}; };
  EXPECT_TRUE(images.apply(frame(0, full)).empty());
  // An identical frame reports no changes, which is what keeps a steadily repeating sender quiet.
  EXPECT_TRUE(images.apply(frame(0, full)).empty());
  full[0] = 255;
  // Channels are numbered from 1, so index 0 of the frame is reported as channel 1.
  EXPECT_EQ(images.apply(frame(0, full)), (DmxChanges{{1, 255}}));

  // Another universe has its own reference.
  Bytes other = {9, 9};
  // The levels here are not zero, yet nothing is reported: the first frame of a universe is only
  // stored.
  EXPECT_TRUE(images.apply(frame(7, other)).empty());

  // A shorter frame changes only its own channels; the rest keep their levels.
  Bytes two = {0, 5};
  // Channel 1 falls from 255 to 0 and channel 2 rises from 0 to 5. Channels 3 to 512 are not in
  // this frame and are not reported.
  EXPECT_EQ(images.apply(frame(0, two)), (DmxChanges{{1, 0}, {2, 5}}));
  // Brings the first two channels in line with what the short frame left behind, so that channel
  // 512 is the only difference in the next full frame.
  full[0] = 0;
  full[1] = 5;
  full[511] = 1;
  EXPECT_EQ(images.apply(frame(0, full)), (DmxChanges{{512, 1}}));

  // Channels beyond the data of the first frame start at zero.
  Bytes first = {1};
  DmxImages fresh;
  EXPECT_TRUE(fresh.apply(frame(3, first)).empty());
  Bytes next = {1, 0, 7};
  // Channel 2 was missing from the first frame and is 0 now, which equals its assumed start, so
  // only channel 3 shows up.
  EXPECT_EQ(fresh.apply(frame(3, next)), (DmxChanges{{3, 7}}));
}

TEST(DmxImages, Payload) {
  // The comparison is on text, so it also fixes the order of the keys: "universe" stands before
  // "changes", which sorting by name would reverse.
  EXPECT_EQ(dmx_payload(258, {{1, 255}, {3, 0}}).dump(), R"({"universe":258,"changes":[[1,255],[3,0]]})");
}

TEST(OscDecode, FirstArgumentValues) {
  struct Case {
    const char* what;
    Bytes packet;
    Json value;
  };
  // Numbers and booleans give a number; other argument types give null, and so do infinity and
  // NaN, which JSON cannot express. In "[i]" the first tag is the bracket, so the 1 inside the
  // array does not count. Fractions such as 0.25 are exact in binary, so float and double print
  // alike.
  const Case cases[] = {
      {"no argument", o::message("/qz/a"), nullptr},
      {"no type tag string", o::str("/qz/a"), nullptr},
      {"int32", o::message("/qz/a", "i", o::be32(std::uint32_t(-7))), -7},
      {"float", o::message("/qz/a", "f", o::f32(0.25f)), 0.25},
      {"double", o::message("/qz/a", "d", o::f64(0.25)), 0.25},
      {"int64", o::message("/qz/a", "h", o::be64(3)), 3},
      {"true", o::message("/qz/a", "T"), 1},
      {"false", o::message("/qz/a", "F"), 0},
      {"string", o::message("/qz/a", "s", o::str("hi")), nullptr},
      {"nil", o::message("/qz/a", "N"), nullptr},
      {"infinitum", o::message("/qz/a", "I"), nullptr},
      {"blob", o::message("/qz/a", "b", [] { Bytes b = o::be32(1); b.push_back(7); b.resize(8); return b; }()),
       nullptr},
      {"char", o::message("/qz/a", "c", o::be32('x')), nullptr},
      {"array", o::message("/qz/a", "[i]", o::be32(1)), nullptr},
      {"only the first counts", o::message("/qz/a", "sf", [] { Bytes b = o::str("x"); o::operator+=(b, o::f32(1)); return b; }()), nullptr},
      {"first of two floats", o::message("/qz/a", "ff", [] { Bytes b = o::f32(1.5f); o::operator+=(b, o::f32(2)); return b; }()), 1.5},
      {"float infinity", o::message("/qz/a", "f", o::f32(std::numeric_limits<float>::infinity())), nullptr},
      {"double NaN", o::message("/qz/a", "d", o::f64(std::nan(""))), nullptr},
  };
  for (const Case& c : cases) {
    auto items = decode_osc(c.packet);
    // An argument of a type that carries no number is still a valid packet. It must give one item
    // with a null value and must not be treated as malformed.
    ASSERT_TRUE(items) << c.what;
    ASSERT_EQ(items->size(), 1u) << c.what;
    EXPECT_EQ((*items)[0].addr, "/qz/a") << c.what;
    // Comparing the printed form also checks the kind of number: an int32 must print as -7, not as
    // -7.0.
    EXPECT_EQ((*items)[0].value.dump(), c.value.dump()) << c.what;
  }
}

TEST(OscDecode, NestedBundlesFlattenDepthFirst) {
  using o::bundle;
  using o::message;
  // Nested two levels deep, with a message after each inner bundle. This shows that decoding
  // returns to the outer level at the right place: /d follows /c, and /e comes last.
  Bytes p = bundle({message("/a", "i", o::be32(1)),
                    bundle({message("/b"), bundle({message("/c", "T")}), message("/d", "F")}),
                    message("/e", "d", o::f64(2.5))});
  auto items = decode_osc(p);
  ASSERT_TRUE(items);
  std::vector<std::string> addrs;
  for (auto& i : *items) addrs.push_back(osc_payload(i).dump());
  EXPECT_EQ(addrs, (std::vector<std::string>{R"({"addr":"/a","value":1})", R"({"addr":"/b","value":null})",
                                              R"({"addr":"/c","value":1})", R"({"addr":"/d","value":0})",
                                              R"({"addr":"/e","value":2.5})"}));
  // An empty bundle is valid and gives an empty list, which callers can tell from the missing
  // result of a malformed packet.
  auto empty = decode_osc(bundle({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(OscDecode, MalformedPacketsAreDroppedWhole) {
  // This message is 12 bytes long: 4 for the address, 4 for the type tags and 4 for the integer.
  // The offsets below build on that.
  Bytes good = o::message("/a", "i", o::be32(1));
  Bytes too_long = o::bundle({good});
  // A bundle starts with 16 bytes, the "#bundle" string and an 8-byte time tag, followed by the
  // element size with its high byte first. Byte 19 is the low byte of that size, raised here from
  // 12 to 16.
  too_long[16 + 3] += 4;  // element size beyond the end
  Bytes broken_tail = o::bundle({good, good});
  // The second element still claims 12 bytes, but only 8 are left.
  broken_tail.resize(broken_tail.size() - 4);  // second element cut short
  Bytes missing_arg = o::message("/a", "i");
  // A "d" argument needs 8 bytes and gets 4. Two good messages come before the broken one, and
  // neither may be returned.
  Bytes bad_inner = o::bundle({good, o::bundle({good, o::message("/b", "d", o::be32(0))})});
  Bytes empty_element = o::bundle({good, Bytes{}});
  // A size that wraps the library's 32-bit cursor back onto itself (found by fuzzing).
  Bytes wrapping = o::bundle({good});
  // 0xFFFFFFFC is -4 in 32-bit arithmetic, exactly the width of the size field. Reading the field
  // and then adding the size leads back to where the field began, so a loop over the elements
  // would never advance.
  wrapping.insert(wrapping.end(), {0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0});
  Bytes wrapping_inner = o::bundle({good, o::bundle({good})});
  // Offset 52: outer header 16, first size 4, first message 12, second size 4, inner header 16.
  // The size field of the inner bundle's only element starts there.
  const std::size_t inner_size_at = 16 + 4 + good.size() + 4 + 16;
  for (int k = 0; k < 4; ++k) wrapping_inner[inner_size_at + k] = k < 3 ? 0xFF : 0xFC;
  // Each packet breaks a different rule. The unterminated address is four bytes long, so it passes
  // the length check and fails for want of a zero byte. The bare bundle header lacks its time tag.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"not a multiple of four", Bytes{'/', 'a', 0}},
      {"element size too large", too_long},
      {"cut short", broken_tail},
      {"missing argument", missing_arg},
      {"broken nested message", bad_inner},
      {"empty element", empty_element},
      {"element size that wraps", wrapping},
      {"nested element size that wraps", wrapping_inner},
      {"blob larger than the packet", o::message("/a", "b", o::be32(0xFFFFFFF0))},
      {"blob cut short", o::message("/a", "b", [] { auto b = o::be32(8); o::operator+=(b, o::be32(0)); return b; }())},
      {"unknown type tag", o::message("/a", "x", o::be32(0))},
      {"bundle header only", o::str("#bundle")},
      {"unterminated address", Bytes{'/', 'a', 'b', 'c'}},
  };
  for (const auto& [what, packet] : cases) EXPECT_FALSE(decode_osc(packet)) << what;
}

// Packets that once hung or crashed the decoding library.
TEST(OscDecode, InputsFoundByFuzzingAreDropped) {
  // The lengths are given explicitly because the data contains zero bytes, where a view made from
  // the plain literal would end. Anyone who edits the bytes must adjust the length too.
  const std::pair<const char*, std::string_view> cases[] = {
      {"padding that is not zero hides the end of the type tags",
       std::string_view("\x2f\x71\x7a\x2f\x00\x62\x00\x00\x2c\x72\x72\x73\x72\x72\x72\x62\x62\x62\x00\x10\x00\x00\x62\x62"
                        "\x62\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x60\x00\x00\x00\x00\x00\x53\x00\x08\x60\x00", 68)},
      {"blob sizes far beyond the packet",
       std::string_view("\x2f\x71\x7a\x2f\x62\x00\x00\x00\x2c\x69\x68\x64\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62"
                        "\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62\x62"
                        "\x62\x62\x62\x62\x62\x62\x62\x54\x46\x73\x00\x3d\x00\x00\x07\x00\xff\xff\xff\xff\xff\xff\xff\xff"
                        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                        "\xff\x00\x00\x00\x00\x00\x00\x03\x3f\xd0\x00\x00\x00\x00\x00\x00\x78\xf9\x00\x00", 140)},
      {"bundle element size that wraps the cursor",
       std::string_view("\x23\x62\x75\x6e\x64\x6c\x65\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                        "\x00\x00\x00\x00\xff\xff\xff\xfc\x00\x00\x00\x10\x2f\xf1\x7a\x80\xff\xff\xfd\x00\x2c\x69\x00\x00"
                        "\x00\x00\x00\x01\x7a\x00\x00\x08\x29\x64\x00\x8b\x2c\x00\x00\x00", 136)},
  };
  for (const auto& [what, raw] : cases) {
    Bytes packet(raw.begin(), raw.end());
    EXPECT_FALSE(decode_osc(packet)) << what;
  }
}

TEST(OscPayload, AddressesCannotBreakOrForgeThePayload) {
  // If this address were pasted into the payload without escaping, its quotes would close the
  // string early and add a second "value" and an "x" key.
  const std::string forged = R"(/qz/a","value":99,"x":")";
  Json p = osc_payload({forged, 0.5});
  Json back = Json::parse(p.dump());
  // Exactly two keys after parsing back means that nothing in the address became JSON structure.
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back["addr"], forged);
  EXPECT_EQ(back["value"], 0.5);

  // Bytes that are not UTF-8 become U+FFFD; valid UTF-8 passes unchanged.
  Json bad = osc_payload({std::string("/qz/\xff\xfe/\xc3", 8), nullptr});
  // Each of the three bad bytes is replaced on its own. The last one, 0xC3, would begin a two-byte
  // character, but the string ends there.
  EXPECT_EQ(bad["addr"], "/qz/\xEF\xBF\xBD\xEF\xBF\xBD/\xEF\xBF\xBD");
  // Printing JSON throws on invalid UTF-8 by default, so the replacement has to happen when the
  // payload is built.
  EXPECT_NO_THROW((void)bad.dump());
  EXPECT_EQ(osc_payload({"/qz/señal", 1})["addr"], "/qz/señal");
  // The optional third field appears as "t" and keeps its half millisecond; without it the key is
  // left out.
  EXPECT_EQ(osc_payload({"/qz/tap", nullptr, 1700000000000.5}).dump(), R"({"addr":"/qz/tap","value":null,"t":1700000000000.5})");
}

TEST(MidiClock, TempoOncePerBeat) {
  using C = MidiClock::Clock;
  const C::time_point t0{};
  // MIDI clock sends 24 ticks per beat, and a beat at 120 BPM lasts 500 ms, so one tick is 500 /
  // 24 = 20.833333 ms.
  const auto tick = std::chrono::nanoseconds(20833333);  // 120 BPM
  const std::uint8_t clk[] = {0xF8};
  MidiClock m(t0);
  std::vector<double> beats;
  // Counting from 1 puts tick 24 one whole beat after opening, so even the first beat measures
  // 120. The 72 ticks make three beats, and the other 69 must report nothing.
  for (int i = 1; i <= 72; ++i) {
    MidiEvent e = m.on_message(clk, 1, t0 + i * tick);
    if (e.kind == MidiEvent::Kind::beat) beats.push_back(e.bpm);
    else EXPECT_EQ(e.kind, MidiEvent::Kind::none);
  }
  ASSERT_EQ(beats.size(), 3u);
  for (double b : beats) EXPECT_NEAR(b, 120.0, 0.01);
}

TEST(MidiClock, FirstBeatMeasuresFromOpening) {
  using C = MidiClock::Clock;
  const C::time_point opened{};
  const auto tick = std::chrono::nanoseconds(20833333);
  const std::uint8_t clk[] = {0xF8};
  MidiClock m(opened);
  // The clock was already running: the first tick comes 5 ms after opening.
  MidiEvent e;
  // Counting from 0 here puts the first tick at 5 ms, so tick 24 arrives after 5 + 23 * 20.833 =
  // 484.17 ms instead of 500, which reads as about 123.9 BPM.
  for (int i = 0; i < 24; ++i) e = m.on_message(clk, 1, opened + std::chrono::milliseconds(5) + i * tick);
  ASSERT_EQ(e.kind, MidiEvent::Kind::beat);
  EXPECT_NEAR(e.bpm, 60000.0 / (5 + 23 * 20.833333), 0.01);  // up to one tick fast
}

TEST(MidiClock, StartRestartsTheBeatAndOutOfRangeBeatsMoveTheMark) {
  using namespace std::chrono;
  const MidiClock::Clock::time_point t0{};
  const std::uint8_t clk[] = {0xF8}, start[] = {0xFA};
  MidiClock m(t0);
  // Sends 24 ticks spread over one beat and returns the event of the last one. That tick falls
  // exactly on from + beat; the earlier ones are rounded down to whole milliseconds, which does
  // not matter because the tempo is measured between beats.
  auto beat_after = [&](milliseconds from, milliseconds beat) {
    MidiEvent e;
    for (int i = 1; i <= 24; ++i) e = m.on_message(clk, 1, t0 + from + beat * i / 24);
    return e;
  };
  // If Start did not reset the count, these ten ticks would bring the next beat after 14 more, and
  // the 24th tick below would report nothing.
  for (int i = 0; i < 10; ++i) m.on_message(clk, 1, t0 + milliseconds(i));  // ticks before Start
  MidiEvent s = m.on_message(start, 1, t0 + 1000ms);
  EXPECT_EQ(s.kind, MidiEvent::Kind::start);
  EXPECT_EQ(midi_event_message(s).second.dump(), R"([0.0,"start"])");

  MidiEvent e = beat_after(1000ms, 500ms);  // 24 ticks after Start, measured from it
  ASSERT_EQ(e.kind, MidiEvent::Kind::beat);
  EXPECT_NEAR(e.bpm, 120.0, 1e-6);
  // Both limits are exclusive: 3000 ms (20 BPM) and 100 ms (600 BPM) are refused, while 2999 ms
  // and 101 ms further down are accepted.
  EXPECT_EQ(beat_after(1500ms, 3000ms).kind, MidiEvent::Kind::none);  // 20 BPM: refused
  EXPECT_EQ(beat_after(4500ms, 100ms).kind, MidiEvent::Kind::none);   // 600 BPM: refused
  e = beat_after(4600ms, 2999ms);                                     // the mark kept moving
  ASSERT_EQ(e.kind, MidiEvent::Kind::beat);
  // Had the refused beats left the mark at 1500 ms, this one would span 6099 ms and be refused as
  // well.
  EXPECT_NEAR(e.bpm, 60000.0 / 2999, 1e-6);
  e = beat_after(7599ms, 101ms);
  ASSERT_EQ(e.kind, MidiEvent::Kind::beat);
  EXPECT_EQ(midi_event_message(e).first, "qz-midiclock");
  EXPECT_EQ(midi_event_message(e).second[1], "beat");

  // A mark in the future reads as 0 ms: refused.
  MidiClock late(t0 + 10s);
  for (int i = 0; i < 23; ++i) late.on_message(clk, 1, t0);
  // The 24th tick would complete a beat, but the mark lies ten seconds ahead. The refusal also
  // avoids dividing by an interval of zero.
  EXPECT_EQ(late.on_message(clk, 1, t0).kind, MidiEvent::Kind::none);
}

TEST(MidiClock, WhichMessagesReachTheWindows) {
  struct Case {
    Bytes msg;
    bool channel;
  };
  const Case cases[] = {
      {{0x90, 60, 100}, true},   // note on
      {{0x80, 60, 0}, true},     // note off
      {{0xA0, 60, 5}, true},     // polyphonic pressure
      {{0xB3, 7, 64}, true},     // control change
      {{0xE0, 0, 64}, true},     // pitch bend
      {{0xC0, 5}, false},        // program change: two bytes
      {{0xD0, 5}, false},        // channel pressure
      {{0xF2, 0, 0}, false},     // song position
      {{0xFB}, false},           // continue
      {{0xFC}, false},           // stop
      {{0x40, 1, 2}, false},     // no status byte
      {{}, false},
  };
  MidiClock m;
  for (const Case& c : cases) {
    MidiEvent e = m.on_message(c.msg.data(), c.msg.size(), MidiClock::Clock::now());
    // The empty message has no first byte to print, so -1 stands for it in the failure text.
    EXPECT_EQ(e.kind == MidiEvent::Kind::channel, c.channel) << int(c.msg.empty() ? -1 : c.msg[0]);
    EXPECT_NE(e.kind, MidiEvent::Kind::beat);
    if (c.channel) {
      auto [name, payload] = midi_event_message(e);
      EXPECT_EQ(name, "qz-midi");
      EXPECT_EQ(payload, Json::array({c.msg[0], c.msg[1], c.msg[2]}));
    }
  }
  // With its arrival time (ms epoch) the note carries it fourth.
  MidiEvent note = m.on_message(Bytes{0x90, 60, 100}.data(), 3, MidiClock::Clock::now());
  // The arrival time is filled in on the event after decoding; the payload has a fourth element
  // only when it is set. 0x90 prints as 144.
  note.at = 1700000000000.25;
  EXPECT_EQ(midi_event_message(note).second.dump(), "[144,60,100,1700000000000.25]");
}

TEST(SpscRing, KeepsOrderAcrossThreadsAndDropsWhenFull) {
  SpscRing<int, 4> small;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(small.push(i));
  // All four slots are usable, and a refused push leaves the contents alone: the pops below still
  // return 0 to 3.
  EXPECT_FALSE(small.push(99));
  int v;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(small.pop(v));
    EXPECT_EQ(v, i);
  }
  EXPECT_FALSE(small.pop(v));

  SpscRing<int, 64> ring;
  // 200000 values through 64 slots go round the ring 3125 times, so both indices wrap often while
  // the two threads race.
  constexpr int kCount = 200000;
  std::thread producer([&] {
    // A full ring refuses the value and the loop offers the same one again, so nothing is lost and
    // the reader can expect every number in order.
    for (int i = 0; i < kCount;)
      if (ring.push(i)) ++i;
  });
  int expected = 0;
  while (expected < kCount)
    if (ring.pop(v)) {
      ASSERT_EQ(v, expected++);
    }
  producer.join();
}
