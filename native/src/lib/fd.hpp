#pragma once
// An owned file descriptor, closed once.

#include <unistd.h>

#include <cerrno>

namespace trelvix {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; a delayed write error (a network share) shows up here.
  int close() {
    int e = ::close(fd_) == 0 || errno == EINTR ? 0 : errno;
    fd_ = -1;
    return e;
  }

 private:
  int fd_;
};

}  // namespace trelvix
