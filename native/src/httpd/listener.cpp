#include "listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace trelvix::httpd {

namespace asio = boost::asio;
using boost::system::error_code;

error_code open_listener(tcp::acceptor& a, const tcp::endpoint& ep, bool reuse) {
  error_code ec;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return error_code(errno, boost::system::system_category());
  a.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  if (reuse) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  // Waits are the reactor's: a wake-up that finds nobody must not block.
  if (!ec) a.native_non_blocking(true, ec);
  return ec;
}

void accept_one(tcp::acceptor& a, asio::any_io_executor ex, Accepted done) {
  a.async_wait(tcp::acceptor::wait_read, [&a, ex, done = std::move(done)](error_code ec) mutable {
    if (ec) return done(ec, tcp::socket(ex));
    int fd = ::accept4(a.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      // Nobody after all, or a client that gave up before it was taken: wait again.
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO)
        return accept_one(a, std::move(ex), std::move(done));
      return done(error_code(e, boost::system::system_category()), tcp::socket(ex));
    }
    tcp::socket s(ex);
    s.assign(tcp::v4(), fd, ec);
    if (ec) ::close(fd);
    done(ec, std::move(s));
  });
}

}  // namespace trelvix::httpd
