#include "listener.hpp"

#include <system_error>
#include <vector>

#include "lib/oserror.hpp"
#include "udp.hpp"

namespace trelvix::control {

namespace {

void receive_loop(UdpSocket sock, std::shared_ptr<std::atomic<bool>> stop, std::size_t size,
                  DatagramHandler handle, IdleHandler idle) {
  std::vector<std::uint8_t> buf(size);
  while (!stop->load()) {
    long n = sock.receive(buf);
    if (n < 0 && idle) {
      try {
        idle();
      } catch (...) {
      }
    }
    if (n < 0 || static_cast<std::size_t>(n) > buf.size()) continue;  // time-out, error, or too big
    try {
      handle(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    } catch (...) {
      // A datagram that cannot be handled (or an event that cannot be sent) is skipped.
    }
  }
}

}  // namespace

void Listener::halt() {
  if (!thread_.joinable()) return;
  stop_->store(true);
  thread_.join();
}

void stop_listener(ListenerSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return;
  std::optional<Listener>& running = **guard;
  if (running) running.reset();  // the destructor stops and joins
}

Outcome start_listener(ListenerSlot& slot, const char* ip, std::uint16_t port, std::size_t buffer,
                       DatagramHandler handle, IdleHandler idle) {
  stop_listener(slot);
  // Held from here on, so a poisoned slot never gets a receiver it cannot hand over.
  auto guard = slot.lock();
  if (!guard) return fail(guard.error());
  auto sock = UdpSocket::bind(ip, port);
  if (!sock) return fail(sock.error());
  if (auto t = sock->set_receive_timeout(kReceiveWait); !t) return t;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread th(receive_loop, std::move(*sock), stop, buffer, std::move(handle), std::move(idle));
    guard.value()->emplace(stop, std::move(th));
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code()));
  }
  return done();
}

}  // namespace trelvix::control
