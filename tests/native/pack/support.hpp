// Temp folders, real files and command calls for the file-command tests.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <string>

#include "../common/files.hpp"
#include "../common/settle.hpp"
#include "lib/dispatch.hpp"
#include "lib/tasks.hpp"
#include "pack/pack.hpp"

namespace packtest {

namespace fs = std::filesystem;
using trelvix::Call;
using trelvix::Json;
using trelvix::Outcome;

using trelvixtest::put;
using trelvixtest::slurp;

struct TempDir : trelvixtest::TempDir {
  TempDir() : trelvixtest::TempDir("pack") {}
};

// Calls a command through the dispatcher and waits for it, task or not.
inline Outcome settle(Call c) {
  trelvix::TaskRuntime rt(2, 1);
  trelvix::Dispatcher d(rt);
  trelvix::add_pack_commands(d);
  return trelvixtest::settle(d, std::move(c));
}

inline Outcome run(const std::string& name, Json args) {
  Call c;
  c.name = name;
  c.payload = std::move(args);
  return settle(std::move(c));
}

// What an outcome shows in a table: its JSON text, or "error: <text>".
inline std::string shown(const Outcome& o) { return o ? o.value().dump() : "error: " + o.error(); }

// Runs fn where file modes are enforced and returns what it returned. Root
// reads everything regardless of mode bits, so for root the tree is handed to
// the unprivileged "nobody" ids and fn runs in a child process under them.
// An empty optional: the ids could not be dropped here.
inline std::optional<std::string> unprivileged(const fs::path& tree, const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  const uid_t nobody = 65534;
  for (auto& e : fs::recursive_directory_iterator(tree))
    if (::lchown(e.path().c_str(), nobody, nobody) != 0) return std::nullopt;
  if (::lchown(tree.c_str(), nobody, nobody) != 0) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(3);
    std::string out = fn();
    ssize_t w = ::write(fds[1], out.data(), out.size());
    ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (auto& e : fs::recursive_directory_iterator(tree)) ::lchown(e.path().c_str(), 0, 0);
  ::lchown(tree.c_str(), 0, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return std::nullopt;
  return out;
}

}  // namespace packtest
