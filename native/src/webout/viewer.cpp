#include "viewer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <array>

#include "webout/routes.hpp"

namespace trelvix::webout {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  Viewer(httpd::Connection c, std::shared_ptr<FrameStore> store, std::shared_ptr<Seat> seat)
      : conn_(std::move(c)), store_(std::move(store)), seat_(std::move(seat)), timer_(conn_.stream.get_executor()) {}

  void start(bool head_only) {
    conn_.stream.expires_after(conn_.limits.write_timeout);
    asio::async_write(conn_.stream, asio::buffer(mjpeg_head().data(), mjpeg_head().size()),
                      [self = shared_from_this(), head_only](error_code ec, std::size_t) {
                        if (ec || head_only) return self->end();
                        self->listen();
                        self->wait();
                      });
  }

  void wake() {
    if (waiting_) timer_.cancel();
  }

 private:
  // A viewer that goes away while no frame is being written is noticed here,
  // so its seat is free at once. What it sends is ignored. On the bare socket:
  // the stream's time-out is for writes.
  void listen() {
    conn_.stream.socket().async_read_some(asio::buffer(ignored_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->end();
      self->listen();
    });
  }

  // One wait of at most a second for a frame newer than the last one sent.
  void wait() {
    waiting_ = true;
    deadline_ = Clock::now() + kResend;
    check();
  }

  void check() {
    if (closed_) return;
    std::shared_ptr<const Bytes> jpeg;
    {
      auto f = store_->current.lock();
      if (!f) return end();
      if ((*f)->seq == last_ && Clock::now() < deadline_) {
        // Nothing new yet (or woken without news): wait out the rest of the second.
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this()](error_code) { self->check(); });
        return;
      }
      last_ = (*f)->seq;
      jpeg = (*f)->jpeg;
    }
    waiting_ = false;
    if (!jpeg || jpeg->empty()) return wait();  // an empty frame sends nothing
    send(std::move(jpeg));
  }

  void send(std::shared_ptr<const Bytes> jpeg) {
    sending_ = std::move(jpeg);
    head_ = part_head(sending_->size());
    std::array<asio::const_buffer, 3> part{asio::buffer(head_), asio::buffer(*sending_), asio::buffer("\r\n", 2)};
    // A viewer that stops reading is dropped when the time-out passes; nobody waits for it.
    conn_.stream.expires_after(conn_.limits.write_timeout);
    asio::async_write(conn_.stream, part, [self = shared_from_this()](error_code ec, std::size_t) {
      self->sending_.reset();
      if (ec) return self->end();
      self->wait();
    });
  }

  void end() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    error_code ec;
    conn_.stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    conn_.stream.close();
    seat_.reset();  // the count drops now, not when the last pending handler lets go
  }

  httpd::Connection conn_;
  std::shared_ptr<FrameStore> store_;
  std::shared_ptr<Seat> seat_;
  asio::steady_timer timer_;
  Clock::time_point deadline_{};
  std::uint64_t last_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
  std::string head_;
  std::shared_ptr<const Bytes> sending_;
  std::array<char, 512> ignored_{};
};

void Hub::watch(httpd::Connection c, std::shared_ptr<FrameStore> store, std::shared_ptr<Seat> seat, bool head_only) {
  auto v = std::make_shared<Viewer>(std::move(c), std::move(store), std::move(seat));
  std::erase_if(viewers_, [](const auto& w) { return w.expired(); });
  viewers_.push_back(v);
  v->start(head_only);
}

void Hub::wake_all() {
  std::erase_if(viewers_, [](const auto& w) { return w.expired(); });
  for (auto& w : viewers_)
    if (auto v = w.lock()) v->wake();
}

}  // namespace trelvix::webout
