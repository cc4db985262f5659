// A child process started without a shell: standard input from /dev/null,
// standard output and error piped back, no other descriptor of ours, and
// killed by the kernel when the thread that started it (and so the program)
// goes away.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace trelvix::convert {

class Child {
 public:
  // program is run as is (no search path); args do not include argv[0].
  // With inputs > 0 the child also gets that many pipes to read, as
  // descriptors 3, 4, ...; the writing ends stay here (in_fd).
  static Result<Child> start(const std::string& program, const std::vector<std::string>& args, int inputs = 0);

  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();  // a child still running is killed and reaped

  int out_fd() const { return out_; }
  int err_fd() const { return err_; }
  // Hands the error-stream descriptor to a reader that closes it itself.
  int take_err() {
    int fd = err_;
    err_ = -1;
    return fd;
  }
  pid_t pid() const { return pid_; }
  // Hands the writing end of input i to a writer that closes it itself.
  int take_in(int i) {
    int fd = in_.at(static_cast<std::size_t>(i));
    in_[static_cast<std::size_t>(i)] = -1;
    return fd;
  }

  // Ends a running child at once (it is still reaped by wait or the end).
  void kill();

  // Waits for the exit; the exit code, or 128 + signal for a killed child.
  Result<int> wait();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::vector<int> in_;
};

// Runs the program to its end, reading both streams; standard output and the
// exit code (standard error is drained and dropped).
struct Captured {
  std::string out;
  int code = 0;
};
Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args);

// Reads a descriptor to its end (or a read error) and splits it into lines
// without their "\n" / "\r\n"; each line is handed over as valid UTF-8, ill
// formed bytes replaced, so that a stray byte never stops the reading (the
// child would block on a full pipe). The descriptor is not closed.
void for_each_line(int fd, const std::function<void(const std::string&)>& on_line);

}  // namespace trelvix::convert
