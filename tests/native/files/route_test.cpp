/*
 * Checks the decisions behind serving files over HTTP without opening a socket or a file in the
 * tests. Requests are built in memory and go with one shared config to route, which gives either a
 * finished Answer or a ServeFile with the decoded path. For a file to be served, plan_file then
 * takes the path and a size as plain arguments and gives the response head plus the pieces of the
 * body. The range and path functions are also tested on their own, mostly as tables of input and
 * wanted result.
 */
#include "files/route.hpp"

#include <gtest/gtest.h>

using namespace trelvix::files;
using http::field;
using http::status;

namespace {

// The tables below spell these values out again: the first path segment, the port in Host, the
// allowed origin and the multipart boundary. Changing one here means changing the expectations
// too.
const Config kCfg{"t0k3n", 4321, "trelvix://app", "BOUND"};

// The default host agrees with kCfg, so a test that is not about Host gets past that check. An
// empty host leaves the field out altogether instead of sending it without a value.
Request request(http::verb m, std::string target, std::string host = "127.0.0.1:4321") {
  Request r{m, target, 11};
  if (!host.empty()) r.set(field::host, host);
  return r;
}

// A missing field reads as an empty string, so a comparison with "" holds for an absent header as
// well as an empty one.
std::string header(const http::fields& f, field name) {
  auto v = f[name];
  return std::string(v.data(), v.size());
}

TEST(Ranges, Parse) {
  using V = std::vector<ByteRange>;
  struct Case {
    const char* header;
    std::uint64_t size;
    // Three outcomes are told apart: nullopt for a header that is refused as a whole, an empty
    // list for a well-formed one with no byte inside the file, and otherwise the ranges with both
    // ends inclusive.
    std::optional<V> want;
  };
  // Builds 65 ranges, 0-0 up to 64-64. Each lies inside the 1000 bytes, so only their number can
  // be the reason for refusal. The string has to outlive the table, which keeps just a pointer to
  // it.
  std::string many = "bytes=0-0";
  for (int i = 1; i < 65; ++i) many += "," + std::to_string(i) + "-" + std::to_string(i);
  // With 1000 bytes, "-100" means the last hundred, 900 to 999, and "-5000" is cut to the whole
  // file. An end past the file is cut to 999, while a range starting past it is dropped and its
  // neighbours stay. A start too large for 64 bits counts as past the end, not as bad syntax.
  const Case cases[] = {
      {"bytes=0-99", 1000, V{{0, 99}}},
      {"bytes=900-", 1000, V{{900, 999}}},
      {"bytes=-100", 1000, V{{900, 999}}},
      {"bytes=-5000", 1000, V{{0, 999}}},
      {"bytes=500-2000", 1000, V{{500, 999}}},
      {"bytes=0-0,-1", 1000, V{{0, 0}, {999, 999}}},
      {"bytes= 0-1 , 5-6,", 1000, V{{0, 1}, {5, 6}}},
      {"Bytes=0-1", 1000, V{{0, 1}}},
      {"bytes=1000-,0-1", 1000, V{{0, 1}}},
      {"bytes=99999999999999999999999-", 1000, V{}},
      {"bytes=1000-", 1000, V{}},
      {"bytes=-0", 1000, V{}},
      {"bytes=1000-1001,2000-", 1000, V{}},
      {"bytes=0-", 0, V{}},
      {"bytes=-1", 0, V{}},
      {"bytes=5-4", 1000, std::nullopt},
      {"bytes=abc", 1000, std::nullopt},
      {"bytes=1-2-3", 1000, std::nullopt},
      {"bytes=0-1,x", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes=+1-2", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
      {"0-1", 1000, std::nullopt},
      {many.c_str(), 1000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ranges(c.header, c.size), c.want) << c.header;
}

TEST(Paths, EncodeLikeEncodeURIComponentPerSegment) {
  // Escapes work on UTF-8 bytes, so the one letter í becomes the two escapes %C3%AD. Slashes stay,
  // as they separate the segments.
  EXPECT_EQ(encode_path("/home/ana/Vídeos/a b.mp4"), "/home/ana/V%C3%ADdeos/a%20b.mp4");
  EXPECT_EQ(encode_path("/x/100%#?&=+;,@:$[]"), "/x/100%25%23%3F%26%3D%2B%3B%2C%40%3A%24%5B%5D");
  EXPECT_EQ(encode_path("/keep/-_.!~*'()"), "/keep/-_.!~*'()");
  // The doubled slash and the ".." must survive the round trip: neither direction tidies a path.
  for (const char* p : {"/home/ana/Vídeos/a b.mp4", "/x/100%#?&=+;,@:$[]", "/", "/a//b/../c"})
    EXPECT_EQ(decode_path(encode_path(p)), std::string(p)) << p;
}

TEST(Paths, DecodeIsStrict) {
  EXPECT_EQ(decode_path("/a%20b/%c3%a9"), std::string("/a b/é"));
  // "%00" is valid hex but still refused, since a zero byte would end the path early in a C call.
  // "%41/b" fails because the leading slash has to be there before decoding helps: it yields
  // "A/b", which is not absolute.
  for (const char* bad : {"/a%2", "/a%", "/a%zz", "/a%g0", "/a%00b", "a/b", "", "%41/b"})
    EXPECT_FALSE(decode_path(bad)) << bad;
}

TEST(Route, RefusesWhatIsNotOurs) {
  struct Case {
    http::verb method;
    const char* target;
    const char* host;
    status want;
  };
  // Rows differ from a good request in one respect at a time. Host must match name and port
  // exactly, so even localhost is refused. The first segment is compared as sent: another case, an
  // escaped spelling, an escaped slash behind it or a ".." leading to it all give 404. Broken
  // escapes after a matching segment give 400.
  const Case cases[] = {
      {http::verb::get, "/t0k3n/etc/hosts", "localhost:4321", status::forbidden},
      {http::verb::get, "/t0k3n/etc/hosts", "127.0.0.1:4322", status::forbidden},
      {http::verb::get, "/t0k3n/etc/hosts", "127.0.0.1", status::forbidden},
      {http::verb::get, "/t0k3n/etc/hosts", "evil.example:4321", status::forbidden},
      {http::verb::get, "/t0k3n/etc/hosts", "", status::forbidden},
      {http::verb::post, "/t0k3n/etc/hosts", "127.0.0.1:4321", status::method_not_allowed},
      {http::verb::put, "/t0k3n/etc/hosts", "127.0.0.1:4321", status::method_not_allowed},
      {http::verb::get, "/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/t0k3n", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/t0k3n?/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/T0K3N/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/t0k3nn/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/t0k3/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "//t0k3n/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/x/../t0k3n/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/%74%30%6b%33%6e/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/t0k3n%2Fetc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "http://127.0.0.1:4321/t0k3n/etc/hosts", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "*", "127.0.0.1:4321", status::not_found},
      {http::verb::get, "/t0k3n/etc/ho%zzsts", "127.0.0.1:4321", status::bad_request},
      {http::verb::get, "/t0k3n/etc/hosts%", "127.0.0.1:4321", status::bad_request},
      {http::verb::get, "/t0k3n/etc/hosts%00.mp4", "127.0.0.1:4321", status::bad_request},
  };
  for (const auto& c : cases) {
    auto r = route(request(c.method, c.target, c.host), kCfg);
    // Stops the test on a wrong alternative, because std::get would throw on it.
    ASSERT_TRUE(std::holds_alternative<Answer>(r)) << c.target << " " << c.host;
    const auto& a = std::get<Answer>(r);
    EXPECT_EQ(a.result(), c.want) << c.target << " " << c.host;
    EXPECT_EQ(header(a, field::cache_control), "no-store");
  }
}

TEST(Route, NamesTheDecodedPath) {
  // The query is cut off before decoding ends up in the path, and "/a/../b" comes out unresolved,
  // so whoever opens the path has to deal with the dots.
  const std::pair<const char*, const char*> cases[] = {
      {"/t0k3n/home/ana/clip.mp4", "/home/ana/clip.mp4"},
      {"/t0k3n/home/ana/V%C3%ADdeos/a%20b.mp4?v=2", "/home/ana/Vídeos/a b.mp4"},
      {"/t0k3n/", "/"},
      {"/t0k3n/a/../b", "/a/../b"},
  };
  for (auto [target, path] : cases) {
    for (auto m : {http::verb::get, http::verb::head}) {
      auto r = route(request(m, target), kCfg);
      ASSERT_TRUE(std::holds_alternative<ServeFile>(r)) << target;
      EXPECT_EQ(std::get<ServeFile>(r).path, path);
    }
  }
}

TEST(Route, CorsOnlyForOurOrigin) {
  // The empty entry stands for a request with no Origin field at all. Browsers send "null" for
  // origins they will not name, such as sandboxed frames, and it must not pass as ours.
  for (auto [origin, allowed] : {std::pair{"trelvix://app", true}, {"http://evil.example", false},
                                 {"null", false}, {"", false}}) {
    auto req = request(http::verb::get, "/t0k3n/a.mp4");
    if (*origin) req.set(field::origin, origin);
    auto plan = plan_file(req, kCfg, "/a.mp4", 10);
    EXPECT_EQ(header(plan.head, field::access_control_allow_origin), allowed ? origin : "") << origin;
    // Expected for refused origins too: the answer depends on Origin, and a cache must not reuse
    // one origin's answer for another.
    EXPECT_EQ(header(plan.head, field::vary), "Origin");
    // Refusals say so to our page too, so it sees the status instead of a network error.
    auto mreq = request(http::verb::get, "/nope/a.mp4");
    if (*origin) mreq.set(field::origin, origin);
    auto miss = std::get<Answer>(route(mreq, kCfg));
    EXPECT_EQ(miss.result(), status::not_found);
    EXPECT_EQ(header(miss, field::access_control_allow_origin), allowed ? origin : "");
    // A preflight is settled by route alone and comes back as an Answer, although its target names
    // a file.
    auto preq = request(http::verb::options, "/t0k3n/a.mp4");
    if (*origin) preq.set(field::origin, origin);
    preq.set(field::access_control_request_method, "GET");
    preq.set(field::access_control_request_headers, "range");
    auto pre = std::get<Answer>(route(preq, kCfg));
    if (allowed) {
      EXPECT_EQ(pre.result(), status::no_content);
      EXPECT_EQ(header(pre, field::access_control_allow_origin), origin);
      EXPECT_EQ(header(pre, field::access_control_allow_methods), "GET, HEAD");
      EXPECT_EQ(header(pre, field::access_control_allow_headers), "range");
    } else {
      EXPECT_EQ(pre.result(), status::forbidden) << origin;
      EXPECT_EQ(header(pre, field::access_control_allow_origin), "");
    }
  }
  // A foreign Host gets no CORS answer even from our origin.
  auto req = request(http::verb::get, "/t0k3n/a.mp4", "evil.example:4321");
  req.set(field::origin, "trelvix://app");
  EXPECT_EQ(header(std::get<Answer>(route(req, kCfg)), field::access_control_allow_origin), "");
}

TEST(Route, OpenFailures) {
  auto req = request(http::verb::get, "/t0k3n/x");
  EXPECT_EQ(open_failure(req, kCfg, ENOENT).result(), status::not_found);
  EXPECT_EQ(open_failure(req, kCfg, ENOTDIR).result(), status::not_found);
  // -1 is no errno value, yet it is answered like a missing file and not like the unexpected EIO
  // below.
  EXPECT_EQ(open_failure(req, kCfg, -1).result(), status::not_found);
  EXPECT_EQ(open_failure(req, kCfg, EACCES).result(), status::forbidden);
  EXPECT_EQ(open_failure(req, kCfg, EIO).result(), status::internal_server_error);
}

TEST(Plan, WholeFileSingleAndMultipleRanges) {
  auto req = request(http::verb::get, "/t0k3n/v.mp4");
  auto whole = plan_file(req, kCfg, "/v.mp4", 1000);
  EXPECT_EQ(whole.head.result(), status::ok);
  EXPECT_EQ(header(whole.head, field::content_type), "video/mp4");
  EXPECT_EQ(header(whole.head, field::content_length), "1000");
  EXPECT_EQ(header(whole.head, field::accept_ranges), "bytes");
  ASSERT_EQ(whole.pieces.size(), 1u);
  EXPECT_EQ(whole.pieces[0].length, 1000u);

  // Setting the field again replaces the earlier value, so each step below plans exactly one Range
  // header. Both ends count: 10-19 is ten bytes from offset 10.
  req.set(field::range, "bytes=10-19");
  auto one = plan_file(req, kCfg, "/v.mp4", 1000);
  EXPECT_EQ(one.head.result(), status::partial_content);
  EXPECT_EQ(header(one.head, field::content_range), "bytes 10-19/1000");
  EXPECT_EQ(header(one.head, field::content_length), "10");
  ASSERT_EQ(one.pieces.size(), 1u);
  EXPECT_EQ(one.pieces[0].offset, 10u);

  req.set(field::range, "bytes=0-1,-2");
  auto two = plan_file(req, kCfg, "/v.mp4", 1000);
  EXPECT_EQ(header(two.head, field::content_type), "multipart/byteranges; boundary=BOUND");
  // Each range is one piece whose text goes out before its file bytes; the third piece only closes
  // the multipart body. The line break before a boundary belongs to that boundary, which is why
  // the first has none.
  ASSERT_EQ(two.pieces.size(), 3u);
  EXPECT_EQ(two.pieces[0].text, "--BOUND\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-1/1000\r\n\r\n");
  EXPECT_EQ(two.pieces[1].text,
            "\r\n--BOUND\r\nContent-Type: video/mp4\r\nContent-Range: bytes 998-999/1000\r\n\r\n");
  EXPECT_EQ(two.pieces[2].text, "\r\n--BOUND--\r\n");
  // Content-Length has to cover the part headers as well as the file bytes: 67 + 2 for the first
  // part, 73 + 2 for the second and 13 for the end make 157.
  size_t total = 0;
  for (const auto& p : two.pieces) total += p.text.size() + p.length;
  EXPECT_EQ(header(two.head, field::content_length), std::to_string(total));

  req.set(field::range, "bytes=1000-");
  auto none = plan_file(req, kCfg, "/v.mp4", 1000);
  EXPECT_EQ(none.head.result(), status::range_not_satisfiable);
  EXPECT_EQ(header(none.head, field::content_range), "bytes */1000");
  EXPECT_TRUE(none.pieces.empty());

  // HEAD must announce the same length as GET for the same ranges, but leave nothing to send.
  auto head = request(http::verb::head, "/t0k3n/v.mp4");
  head.set(field::range, "bytes=0-1,-2");
  auto h = plan_file(head, kCfg, "/v.mp4", 1000);
  EXPECT_EQ(header(h.head, field::content_length), std::to_string(total));
  EXPECT_TRUE(h.pieces.empty());
}

}  // namespace
