// Listening and accepting with descriptors that are closed on exec, so that
// no process the program starts (the web views' own among them) keeps one of
// our ports open. Asio itself opens and accepts sockets without that flag.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>

namespace trelvix::httpd {

using tcp = boost::asio::ip::tcp;

// Opens, binds and listens on `ep` (IPv4); `reuse` lets a restart take the
// port while old connections linger in TIME_WAIT.
boost::system::error_code open_listener(tcp::acceptor& a, const tcp::endpoint& ep, bool reuse);

// Accepts one connection, as async_accept does, giving it a socket on `ex`.
using Accepted = std::function<void(boost::system::error_code, tcp::socket)>;
void accept_one(tcp::acceptor& a, boost::asio::any_io_executor ex, Accepted done);

}  // namespace trelvix::httpd
