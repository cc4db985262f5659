// The local-file server over real sockets on 127.0.0.1.
#include "files/fileserver.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>

#include "files/route.hpp"

using namespace trelvix::files;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

const std::string kOrigin = "trelvix://app";
const std::string kMarker = "SECRET-FILE-CONTENT";

// Gives a test its own server, folder, port and token. SetUp splits the port and the token path
// out of base_url; target and host put them back together, and get and exchange send the result as
// raw HTTP.
struct Fixture : ::testing::Test {
  fs::path dir;
  std::unique_ptr<FileServer> server;
  std::string data;  // contents of data.bin
  std::uint16_t port = 0;
  std::string token_path;  // "/<token>"

  void SetUp() override {
    char t[] = "/tmp/trelvix-files-XXXXXX";
    dir = mkdtemp(t);
    data.resize(300000);
    // The pattern starts 3, 10, 17 and repeats after 256 bytes, as 7 is odd, so a range that is
    // off by one byte does not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) & 255);
    write("data.bin", data);
    write("secret.txt", kMarker);
    write("odd name ñ #%?&+.txt", kMarker + "-odd");
    write("empty.mp4", "");
    fs::create_directory(dir / "sub");
    // Opening a pipe for reading normally waits for a writer, and there is none here, so
    // OnlyRegularFiles would hang on a server that simply opened it.
    mkfifo((dir / "pipe.mp4").c_str(), 0600);
    auto s = FileServer::start(kOrigin);
    ASSERT_TRUE(s.ok()) << s.error();
    server = std::move(*s);
    std::string base = server->base_url();
    const std::string lead = "http://127.0.0.1:";
    ASSERT_EQ(base.rfind(lead, 0), 0u) << base;
    auto slash = base.find('/', lead.size());
    port = static_cast<std::uint16_t>(std::stoi(base.substr(lead.size(), slash - lead.size())));
    token_path = base.substr(slash);
  }
  void TearDown() override {
    server.reset();
    fs::remove_all(dir);
  }
  void write(const std::string& name, const std::string& body) {
    std::ofstream(dir / name, std::ios::binary) << body;
  }
  std::string target(const std::string& name) const { return token_path + encode_path((dir / name).string()); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

using Response = http::response<http::string_body>;

// Sends raw request text and parses the one answer.
Response exchange(std::uint16_t port, const std::string& raw, bool head = false) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(s, asio::buffer(raw));
  beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  p.body_limit(16 * 1024 * 1024);
  // An answer to HEAD may name a Content-Length but sends no body; unless told so, the parser
  // would wait for those bytes.
  p.skip(head);
  beast::error_code ec;
  http::read(s, buf, p, ec);
  // A broken or cut-off answer becomes status unknown, which no test expects, so the caller's own
  // check fails and shows its case.
  if (ec) return Response{http::status::unknown, 11};
  return p.release();
}

Response get(const Fixture& f, const std::string& target, const std::string& extra = "",
             const std::string& method = "GET") {
  // extra has to be whole header lines ended by CRLF, since the blank line that closes the header
  // follows it at once.
  return exchange(f.port,
                  method + " " + target + " HTTP/1.1\r\nHost: " + f.host() + "\r\nConnection: close\r\n" + extra +
                      "\r\n",
                  method == "HEAD");
}

std::string field_of(const Response& r, http::field f) {
  // A missing field gives an empty view, so the comparisons with "" further down hold when the
  // header was not sent.
  auto v = r[f];
  return std::string(v.data(), v.size());
}

using FileServerTest = Fixture;

TEST_F(FileServerTest, ServesWholeFilesAndHead) {
  auto r = get(*this, target("data.bin"));
  EXPECT_EQ(r.result(), http::status::ok);
  EXPECT_TRUE(r.body() == data);
  EXPECT_EQ(field_of(r, http::field::accept_ranges), "bytes");
  EXPECT_EQ(field_of(r, http::field::cache_control), "no-store");

  auto h = get(*this, target("data.bin"), "", "HEAD");
  EXPECT_EQ(h.result(), http::status::ok);
  EXPECT_EQ(field_of(h, http::field::content_length), std::to_string(data.size()));
  EXPECT_TRUE(h.body().empty());

  // url gives the full address; cutting off the base without its token leaves the request target.
  // This way the encoding done by url is tested too, on a name full of reserved characters.
  auto odd = get(*this, server->url((dir / "odd name ñ #%?&+.txt").string()).substr(
                            server->base_url().size() - token_path.size()));
  EXPECT_EQ(odd.result(), http::status::ok);
  EXPECT_EQ(odd.body(), kMarker + "-odd");
  EXPECT_EQ(field_of(odd, http::field::content_type), "text/plain; charset=utf-8");

  auto empty = get(*this, target("empty.mp4"));
  EXPECT_EQ(empty.result(), http::status::ok);
  EXPECT_EQ(field_of(empty, http::field::content_type), "video/mp4");
  EXPECT_TRUE(empty.body().empty());
}

TEST_F(FileServerTest, SingleRanges) {
  // Both ends are inclusive, as in the header. With n = 300000, "bytes=-500" is 299500 to 299999,
  // and "bytes=299990-999999" is clipped to the last byte, which leaves 10 bytes.
  struct Case {
    const char* range;
    size_t first, last;
  };
  const size_t n = data.size();
  const Case cases[] = {
      {"bytes=100-199", 100, 199},
      {"bytes=-500", n - 500, n - 1},
      {"bytes=299000-", 299000, n - 1},
      {"bytes=0-", 0, n - 1},
      {"bytes=299990-999999", 299990, n - 1},
  };
  for (const auto& c : cases) {
    auto r = get(*this, target("data.bin"), std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.result(), http::status::partial_content) << c.range;
    EXPECT_EQ(field_of(r, http::field::content_range),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(n));
    EXPECT_TRUE(r.body() == data.substr(c.first, c.last - c.first + 1)) << c.range;
  }
}

TEST_F(FileServerTest, MultipleRangesAsMultipart) {
  auto r = get(*this, target("data.bin"), "Range: bytes=0-9, 100-109, -5\r\n");
  ASSERT_EQ(r.result(), http::status::partial_content);
  std::string type = field_of(r, http::field::content_type);
  const std::string lead = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(lead, 0), 0u) << type;
  std::string b = type.substr(lead.size());
  const std::string n = std::to_string(data.size());
  // Rebuilds the body byte for byte with the boundary read from the answer. The CRLF ahead of a
  // boundary belongs to the delimiter, so the first part goes without it. The requested "-5" turns
  // into 299995 to 299999.
  auto part = [&](size_t first, size_t last, bool firstPart) {
    return std::string(firstPart ? "" : "\r\n") + "--" + b +
           "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(last) + "/" + n + "\r\n\r\n" + data.substr(first, last - first + 1);
  };
  std::string want = part(0, 9, true) + part(100, 109, false) + part(data.size() - 5, data.size() - 1, false) +
                     "\r\n--" + b + "--\r\n";
  EXPECT_TRUE(r.body() == want);
}

TEST_F(FileServerTest, UnsatisfiableRange) {
  auto r = get(*this, target("data.bin"), "Range: bytes=300000-\r\n");
  EXPECT_EQ(r.result(), http::status::range_not_satisfiable);
  EXPECT_EQ(field_of(r, http::field::content_range), "bytes */300000");
  EXPECT_TRUE(r.body().empty());
}

TEST_F(FileServerTest, RefusalsCarryNoFileBytes) {
  const std::string secret = (dir / "secret.txt").string();
  const std::string good = target("secret.txt");
  // Shows first that the good target does serve the marker, so the refusals below come from what
  // was changed and not from a missing file.
  ASSERT_EQ(get(*this, good).body(), kMarker);
  struct Case {
    std::string raw;
    http::status want;
  };
  auto req = [&](const std::string& t, const std::string& h) {
    return "GET " + t + " HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n";
  };
  const std::string wrong = "/" + std::string(token_path.size() - 1, 'a');
  // The first four fail on the path: no token, a wrong one of the right length, one cut short, and
  // a dot-dot that must not be resolved into the good target. Then come a Host other than the
  // server's address and port, or none at all, escapes that are malformed or decode to NUL, and a
  // method that is not served.
  const Case cases[] = {
      {req(encode_path(secret), host()), http::status::not_found},
      {req(wrong + encode_path(secret), host()), http::status::not_found},
      {req(token_path.substr(0, token_path.size() - 1) + encode_path(secret), host()), http::status::not_found},
      {req("/x/.." + good, host()), http::status::not_found},
      {req(good, "localhost:" + std::to_string(port)), http::status::forbidden},
      {req(good, "evil.example"), http::status::forbidden},
      {"GET " + good + " HTTP/1.0\r\n\r\n", http::status::forbidden},
      {req(good + "%zz", host()), http::status::bad_request},
      {req(good + "%00", host()), http::status::bad_request},
      {req(good + "%2", host()), http::status::bad_request},
      {"POST " + good + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n",
       http::status::method_not_allowed},
  };
  for (const auto& c : cases) {
    auto r = exchange(port, c.raw);
    EXPECT_EQ(r.result(), c.want) << c.raw;
    EXPECT_EQ(r.body().find(kMarker), std::string::npos) << c.raw;
  }
}

TEST_F(FileServerTest, OnlyRegularFiles) {
  for (const char* name : {"missing.mp4", "sub", "pipe.mp4"}) {
    auto r = get(*this, target(name));
    EXPECT_EQ(r.result(), http::status::not_found) << name;
  }
  // Root can read files whatever their mode, so the 403 is checked for other users alone.
  if (geteuid() != 0) {
    fs::permissions(dir / "secret.txt", fs::perms::none);
    EXPECT_EQ(get(*this, target("secret.txt")).result(), http::status::forbidden);
  }
}

TEST_F(FileServerTest, CorsForOurOriginOnly) {
  auto ours = get(*this, target("secret.txt"), "Origin: trelvix://app\r\n");
  EXPECT_EQ(field_of(ours, http::field::access_control_allow_origin), kOrigin);
  auto other = get(*this, target("secret.txt"), "Origin: http://evil.example\r\n");
  EXPECT_EQ(field_of(other, http::field::access_control_allow_origin), "");
  // The preflight names the range header, and the answer has to allow it by name. A preflight from
  // another origin gets 403 and no allow header.
  auto pre = get(*this, target("data.bin"),
                 "Origin: trelvix://app\r\nAccess-Control-Request-Method: GET\r\n"
                 "Access-Control-Request-Headers: range\r\n",
                 "OPTIONS");
  EXPECT_EQ(pre.result(), http::status::no_content);
  EXPECT_EQ(field_of(pre, http::field::access_control_allow_origin), kOrigin);
  EXPECT_EQ(field_of(pre, http::field::access_control_allow_headers), "range");
  auto badpre = get(*this, target("data.bin"),
                    "Origin: http://evil.example\r\nAccess-Control-Request-Method: GET\r\n", "OPTIONS");
  EXPECT_EQ(badpre.result(), http::status::forbidden);
  EXPECT_EQ(field_of(badpre, http::field::access_control_allow_origin), "");
}

// Players ask for one range after another on the same connection.
TEST_F(FileServerTest, KeepsTheConnectionAcrossRequests) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // Kept across the loop because a read may take in bytes past the end of one answer, and those
  // would belong to the next.
  beast::flat_buffer buf;
  for (int i = 0; i < 3; ++i) {
    http::request<http::empty_body> req{http::verb::get, target("data.bin"), 11};
    req.set(http::field::host, host());
    req.set(http::field::range, "bytes=" + std::to_string(i * 1000) + "-" + std::to_string(i * 1000 + 99));
    http::write(s, req);
    // A parser handles a single message, so each answer gets a new one. The read without an error
    // code throws, so a connection closed early fails the test.
    http::response_parser<http::string_body> p;
    http::read(s, buf, p);
    EXPECT_EQ(p.get().result(), http::status::partial_content);
    EXPECT_TRUE(p.get().body() == data.substr(i * 1000, 100));
  }
}

tcp::socket connect_from(asio::io_context& ioc, std::uint16_t port, const char* source) {
  tcp::socket s(ioc);
  s.open(tcp::v4());
  s.bind({asio::ip::make_address_v4(source), 0});
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  return s;
}

// True when the peer has closed the socket (a read sees the end) within the time.
bool closed_within(tcp::socket& s, int ms) {
  pollfd p{s.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char c;
  // A closed peer also makes the socket readable: recv then gives 0, or -1 after a reset. Waiting
  // data gives 1 and counts as open, and MSG_PEEK leaves that byte for a later read.
  return ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

TEST_F(FileServerTest, IdleConnectionsNeverBlockMediaRequests) {
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  // Any local process can open connections without the token: more than the cap.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
  // 140 over five addresses is 28 each, below the 32 the next test finds for one client, so the
  // total limit comes into play here and not a client's share.
  for (int i = 0; i < 140; ++i) idle.push_back(connect_from(ioc, port, sources[i % 5]));
  usleep(100000);
  for (int i = 0; i < 10; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = get(*this, target("secret.txt"));
    EXPECT_EQ(r.body(), kMarker) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000)) << i;
  }
  // The ones that waited longest made room.
  EXPECT_TRUE(closed_within(idle.front(), 500));
  EXPECT_FALSE(closed_within(idle.back(), 50));

  server->stop();
  beast::error_code ec;
  tcp::socket late(ioc);
  late.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec) << "still listening after stop";
}

TEST_F(FileServerTest, OneClientHoldsAtMostItsShareAndSilenceOnlyAFewSeconds) {
  asio::io_context ioc;
  std::vector<tcp::socket> mine;
  for (int i = 0; i < 40; ++i) {
    mine.push_back(connect_from(ioc, port, "127.0.0.7"));
    usleep(2000);  // so the server sees them in this order
  }
  int cut = 0;
  // 40 opened and 32 kept: the first 8 are cut, in order of arrival, and mine[8] is the oldest one
  // left.
  for (int i = 0; i < 8; ++i) cut += closed_within(mine[i], 500);
  EXPECT_EQ(cut, 8);  // the client's own longest-waiting ones
  EXPECT_FALSE(closed_within(mine[8], 50));
  // A connection that never sends a whole request is closed after the request time.
  auto t0 = std::chrono::steady_clock::now();
  // mine[39] is the newest, so the share does not push it out and its end has to come from the
  // request time. closed_within returns as soon as the end arrives; 7 s is its ceiling, and the
  // check below sets the tighter limit of 6.5 s.
  EXPECT_TRUE(closed_within(mine[39], 7000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(6500));
}

TEST(FileServerStart, TokenHasAtLeast128Bits) {
  auto a = FileServer::start(kOrigin);
  auto b = FileServer::start(kOrigin);
  ASSERT_TRUE(a.ok() && b.ok());
  auto token = [](const std::string& base) { return base.substr(base.rfind('/') + 1); };
  std::string ta = token((*a)->base_url()), tb = token((*b)->base_url());
  // A hex digit carries 4 bits, so 32 digits make 128; the next check makes sure they are hex
  // digits.
  EXPECT_GE(ta.size(), 32u);
  EXPECT_EQ(ta.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(ta, tb);
  EXPECT_NE((*a)->base_url(), (*b)->base_url());
}

}  // namespace
