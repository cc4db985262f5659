/*
 * Starts programs with fork and execv, connects them through pipes and collects their output and
 * exit status. start() prepares the arguments and descriptors before the fork; the child then
 * moves its ends into place, while the parent waits on a report pipe that carries an errno value
 * on failure or just closes when execv succeeds. The resulting Child owns the pipe ends and the
 * process until wait() or the destructor reaps it. Output should be read to its end before wait(),
 * as run_capture() does, because a child facing a full pipe blocks and never exits.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "lib/oserror.hpp"
#include "lib/utf8.hpp"

namespace trelvix::convert {

namespace {

// Leaves -1 behind, so a later close of the same variable, as in ~Pipe, does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The parent never dies of a write into a pipe whose reader has gone; a
// handler someone else installed is left alone.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old{};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ign{};
      ign.sa_handler = SIG_IGN;
      ::sigemptyset(&ign.sa_mask);
      ::sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

// Descriptors 0..2 may be free in this process; the child's ends must not
// land there before they are moved into place.
int above_stdio(int fd) {
  // A failed open arrives as -1 and passes through with its errno intact.
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // Kept across the close, since callers read errno when the move fails.
  int e = errno;
  ::close(fd);
  errno = e;
  return moved;
}

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r = above_stdio(p[0]);
    w = above_stdio(p[1]);
    return r >= 0 && w >= 0;
  }
  ~Pipe() {
    close_fd(r);
    close_fd(w);
  }
};

// Between fork and exec only async-signal-safe calls; failures are reported
// to the parent through `report` as an errno value.
[[noreturn]] void exec_child(const char* program, char* const* argv, pid_t parent, int in, int out, int err,
                             const int* inputs, int n_inputs, int report, int max_fd) {
  // Ends with the program: the kernel kills the child when its starting
  // thread goes; a parent that died before this call is caught by getppid.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  // Signal dispositions the program ignores (SIGPIPE) would survive exec.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  // sigaction refuses SIGKILL and SIGSTOP; those failures are harmless and ignored.
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int e = 0;
  // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive exec while the originals do not.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) e = errno;
  // The input pipes go to 3, 4, ...: first above every target, so that no
  // move overwrites an end still to be moved.
  int high[8];
  // With two inputs the targets are 3 and 4, so the temporary copies start at 5.
  for (int i = 0; !e && i < n_inputs; ++i)
    if ((high[i] = ::fcntl(inputs[i], F_DUPFD, 3 + n_inputs)) < 0) e = errno;
  for (int i = 0; !e && i < n_inputs; ++i)
    if (::dup2(high[i], 3 + i) < 0) e = errno;
  if (!e) {
    // Nothing else of ours crosses exec, whoever opened it without O_CLOEXEC.
    const int first = 3 + n_inputs;
    // Marked rather than closed: report must stay writable in case execv fails, and its closing at
    // a successful exec is what releases the parent.
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = first; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execv(program, argv);
    e = errno;
  }
  while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args, int inputs) {
  ignore_sigpipe();
  // Eight is the size of the fixed arrays high and reads.
  if (inputs < 0 || inputs > 8) return Error{os_error_text(EINVAL)};
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into these strings, so words must not change between here and the fork.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in = above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (in < 0) return Error{os_error_text(errno)};
  Pipe out, err, report;
  std::vector<Pipe> feeds(static_cast<std::size_t>(inputs));
  bool feeds_ok = true;
  for (auto& f : feeds) feeds_ok = feeds_ok && f.open();
  if (!feeds_ok || !out.open() || !err.open() || !report.open()) {
    int e = errno;
    ::close(in);
    return Error{os_error_text(e)};
  }
  // Taken before the fork, so the child can compare it with getppid() and notice that its parent
  // has already gone.
  const pid_t parent = ::getpid();
  const long max_fd = ::sysconf(_SC_OPEN_MAX);
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(in);
    return Error{os_error_text(e)};
  }
  int reads[8];
  for (int i = 0; i < inputs; ++i) reads[i] = feeds[static_cast<std::size_t>(i)].r;
  if (pid == 0)
    exec_child(argv[0], argv.data(), parent, in, out.w, err.w, reads, inputs, report.w,
               max_fd > 0 && max_fd < (1 << 20) ? static_cast<int>(max_fd) : (1 << 16));

  ::close(in);
  // The parent's copies of the writing ends must go, or reads from these pipes would never see end
  // of file, and the read of report below would hang.
  close_fd(out.w);
  close_fd(err.w);
  close_fd(report.w);
  for (auto& f : feeds) close_fd(f.r);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report.r, &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  // A whole int means the child failed before or at execv; it is reaped here because no Child will
  // exist to do it. End of file gives n == 0 and means the program is running.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error{os_error_text(child_errno)};
  }
  Child c;
  c.pid_ = pid;
  std::swap(c.out_, out.r);
  std::swap(c.err_, err.r);
  // The -1 left in f.w keeps ~Pipe from closing an end that now belongs to the Child.
  for (auto& f : feeds) c.in_.push_back(std::exchange(f.w, -1));
  return c;
}

// The source is left with pid -1, so its destructor neither kills nor reaps the process that moved
// here.
Child::Child(Child&& o) noexcept : pid_(o.pid_), out_(o.out_), err_(o.err_), in_(std::move(o.in_)) {
  o.in_.clear();
  o.pid_ = -1;
  o.out_ = -1;
  o.err_ = -1;
}

Child::~Child() {
  for (int& fd : in_) close_fd(fd);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void Child::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<int> Child::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return Error{os_error_text(errno)};
  }
  // Once reaped, the number may be given to another process, so kill() and the destructor must no
  // longer signal it.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args) {
  auto c = Child::start(program, args);
  if (!c) return Error{c.error()};
  Captured got;
  pollfd fds[2] = {{c->out_fd(), POLLIN, 0}, {c->err_fd(), POLLIN, 0}};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Leaving early is covered by the Child's destructor, which kills and reaps the process.
      return Error{os_error_text(errno)};
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors, so the finished stream stays quiet while the other is
        // read. A read error counts as the end too.
        fds[i].fd = -1;
        --open;
      } else if (i == 0) {
        got.out.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  auto code = c->wait();
  if (!code) return Error{code.error()};
  got.code = *code;
  // Converted once at the end, because a character may be split between two reads and its halves
  // would each look ill formed.
  got.out = utf8_lossy(got.out);
  return got;
}

void for_each_line(int fd, const std::function<void(const std::string&)>& on_line) {
  std::string pending;
  char buf[8192];
  auto give = [&on_line](std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    on_line(utf8_lossy(raw));
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // With "ab\ncd" pending, "ab" is handed over and "cd" waits for the next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      give(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  // A last line without a newline is still delivered.
  if (!pending.empty()) give(pending);
}

}  // namespace trelvix::convert
