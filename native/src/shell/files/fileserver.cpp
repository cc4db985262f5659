#include "files/fileserver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "files/route.hpp"
#include "httpd/listener.hpp"
#include "lib/hex.hpp"
#include "lib/oserror.hpp"

namespace trelvix::files {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxConnections = 128;
constexpr unsigned kMaxPerClient = 32;  // per peer address, as the other servers
constexpr auto kTimeout = std::chrono::seconds(30);
// A request must arrive whole within this: a connection that sends nothing,
// or too slowly, holds its slot no longer.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr size_t kChunk = 256 * 1024;
constexpr unsigned kThreads = 2;


// The open connections, counted against the caps. When a cap is reached, the
// connection that has waited longest for a request (of the same client, for
// the per-client cap) is closed to make room; connections being answered stay.
class Gate {
 public:
  // The new connection's id, or none when every slot it could have is busy.
  std::optional<std::uint64_t> admit(const std::string& client) {
    std::vector<std::function<void()>> closes;
    std::optional<std::uint64_t> id;
    {
      std::lock_guard l(m_);
      auto mine = per_client_.find(client);
      bool room = !(mine != per_client_.end() && mine->second >= kMaxPerClient) || evict(&client, closes);
      room = room && (conns_.size() < kMaxConnections || evict(nullptr, closes));
      if (room) {
        id = ++next_id_;
        conns_.emplace(*id, Open{client, 0, {}});
        ++per_client_[client];
      }
    }
    for (auto& c : closes) c();
    return id;
  }
  void release(std::uint64_t id) {
    std::lock_guard l(m_);
    drop(id);
  }
  void waiting(std::uint64_t id, std::function<void()> close) {
    std::lock_guard l(m_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    it->second.waiting_since = ++next_wait_;
    it->second.close = std::move(close);
  }
  void busy(std::uint64_t id) {
    std::lock_guard l(m_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    it->second.waiting_since = 0;
    it->second.close = nullptr;
  }

 private:
  struct Open {
    std::string client;
    std::uint64_t waiting_since = 0;  // 0: busy
    std::function<void()> close;
  };
  void drop(std::uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    auto pc = per_client_.find(it->second.client);
    if (pc != per_client_.end() && --pc->second == 0) per_client_.erase(pc);
    conns_.erase(it);
  }
  bool evict(const std::string* client, std::vector<std::function<void()>>& closes) {
    auto victim = conns_.end();
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
      if (it->second.waiting_since == 0 || (client && it->second.client != *client)) continue;
      if (victim == conns_.end() || it->second.waiting_since < victim->second.waiting_since) victim = it;
    }
    if (victim == conns_.end()) return false;
    if (victim->second.close) closes.push_back(std::move(victim->second.close));
    drop(victim->first);  // its slot is free now; the closing connection finds nothing to release
    return true;
  }
  std::mutex m_;
  std::uint64_t next_id_ = 0, next_wait_ = 0;
  std::map<std::uint64_t, Open> conns_;
  std::map<std::string, unsigned> per_client_;
};

struct Shared {
  Config cfg;
  Gate gate;
};

// One connection: reads a request, asks route() what to answer, writes it;
// keeps the connection for the next request when the client wants that.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared, std::uint64_t id)
      : stream_(std::move(socket)), shared_(std::move(shared)), id_(id) {}
  ~Session() {
    close_file();
    shared_->gate.release(id_);
  }

  void run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    // Until the request is in, this connection may be closed to make room for another.
    shared_->gate.waiting(id_, [weak = weak_from_this(), ex = stream_.get_executor()] {
      asio::post(ex, [weak] {
        auto self = weak.lock();
        if (self && self->waiting_) self->shut();  // not if its request came in meanwhile
      });
    });
    waiting_ = true;
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return shut();
    waiting_ = false;
    shared_->gate.busy(id_);
    request_ = parser_->release();
    auto r = route(request_, shared_->cfg);
    if (auto* a = std::get_if<Answer>(&r)) return send(std::move(*a));
    const std::string& path = std::get<ServeFile>(r).path;
    // Non-blocking open: a FIFO must not stall the server; only regular files are served.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return send(open_failure(request_, shared_->cfg, errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      int err = S_ISREG(st.st_mode) ? errno : -1;
      close_file();
      return send(open_failure(request_, shared_->cfg, err));
    }
    plan_ = plan_file(request_, shared_->cfg, path, static_cast<std::uint64_t>(st.st_size));
    head_.emplace(plan_.head);
    stream_.expires_after(kTimeout);
    http::async_write_header(stream_, *head_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->shut();
      self->piece_ = 0;
      self->text_sent_ = false;
      self->sent_ = 0;
      self->pump();
    });
  }

  void send(Answer a) {
    answer_ = std::make_unique<Answer>(std::move(a));
    stream_.expires_after(kTimeout);
    http::async_write(stream_, *answer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      bool again = self->answer_->keep_alive();
      self->answer_.reset();
      if (ec || !again) return self->shut();
      self->read();
    });
  }

  // Writes the pieces of the plan: each its text, then its bytes of the file
  // in chunks, never the whole file in memory.
  void pump() {
    if (piece_ == plan_.pieces.size()) {
      close_file();
      if (!plan_.head.keep_alive()) return shut();
      return read();
    }
    Piece& p = plan_.pieces[piece_];
    auto next = [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->shut();
      self->pump();
    };
    stream_.expires_after(kTimeout);
    if (!text_sent_) {
      text_sent_ = true;
      if (!p.text.empty()) return asio::async_write(stream_, asio::buffer(p.text), next);
    }
    if (sent_ == p.length) {
      ++piece_;
      text_sent_ = false;
      sent_ = 0;
      return pump();
    }
    chunk_.resize(static_cast<size_t>(std::min<std::uint64_t>(kChunk, p.length - sent_)));
    ssize_t n = ::pread(fd_, chunk_.data(), chunk_.size(), static_cast<off_t>(p.offset + sent_));
    // The file shrank or failed under us: the promised length cannot be kept.
    if (n <= 0) return shut();
    sent_ += static_cast<std::uint64_t>(n);
    asio::async_write(stream_, asio::buffer(chunk_.data(), static_cast<size_t>(n)), next);
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void shut() {
    close_file();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
  bool waiting_ = false;  // for a request; touched on the connection's strand only
  std::optional<http::request_parser<http::empty_body>> parser_;
  Request request_;
  std::unique_ptr<Answer> answer_;
  FilePlan plan_;
  std::optional<http::response_serializer<http::empty_body>> head_;
  int fd_ = -1;
  size_t piece_ = 0;
  bool text_sent_ = false;
  std::uint64_t sent_ = 0;
  std::vector<char> chunk_;
};

}  // namespace

struct FileServer::Impl {
  asio::io_context ioc{static_cast<int>(kThreads)};
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::vector<std::thread> threads;

  void accept() {
    httpd::accept_one(acceptor, asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        auto peer = socket.remote_endpoint(ec);
        std::optional<std::uint64_t> id;
        if (!ec) id = shared->gate.admit(peer.address().to_string());
        // With every slot busy the newcomer is dropped; players retry.
        if (!id) {
          socket.close(ec);
        } else {
          // Answers go out in small writes; waiting to coalesce them only adds latency.
          socket.set_option(tcp::no_delay(true), ec);
          std::make_shared<Session>(std::move(socket), shared, *id)->run();
        }
      }
      accept();
    });
  }
};

FileServer::FileServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FileServer>> FileServer::start(std::string allowed_origin) {
  const std::string lead = "no se pudo abrir el servidor de archivos locales: ";
  auto impl = std::make_unique<Impl>();
  auto token = random_hex(16);
  auto boundary = random_hex(12);
  if (!token) return Error{lead + token.error()};
  if (!boundary) return Error{lead + boundary.error()};

  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  auto& acc = impl->acceptor;
  ec = httpd::open_listener(acc, ep, false);
  if (ec) return Error{lead + os_error_text(ec)};

  Config& cfg = impl->shared->cfg;
  cfg.token = std::move(*token);
  cfg.port = acc.local_endpoint().port();
  cfg.origin = std::move(allowed_origin);
  cfg.boundary = std::move(*boundary);

  impl->accept();
  for (unsigned i = 0; i < kThreads; ++i) impl->threads.emplace_back([ioc = &impl->ioc] { ioc->run(); });
  return std::unique_ptr<FileServer>(new FileServer(std::move(impl)));
}

std::string FileServer::base_url() const {
  const Config& cfg = impl_->shared->cfg;
  return "http://127.0.0.1:" + std::to_string(cfg.port) + "/" + cfg.token;
}

std::string FileServer::url(std::string_view path) const { return base_url() + encode_path(path); }

void FileServer::stop() {
  if (!impl_ || impl_->threads.empty()) return;
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

FileServer::~FileServer() { stop(); }

}  // namespace trelvix::files
