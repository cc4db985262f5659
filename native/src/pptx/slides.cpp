#include "slides.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "lib/oserror.hpp"
#include "lib/paths.hpp"

extern char** environ;

namespace trelvix::pptx {

namespace fs = std::filesystem;

// Every path arrives absolute through the environment, so nothing the
// presentation is called can be taken for an option. The office program names
// its import filter once the file is open; when it then writes no PDF, the
// presentation had no visible slide. Page numbers of pdftoppm share one width,
// so the glob order is the page order.
const char* const kExportScript = R"SH(set -u
for t in "$QZ_OFFICE" "$QZ_PDFTOPPM" "$QZ_PDFINFO"; do
  [ -n "$t" ] && [ -f "$t" ] && [ -x "$t" ] || exit 3
done
mkdir -p "$QZ_WORK/pdf" "$QZ_WORK/png" || exit 4
"$QZ_OFFICE" "-env:UserInstallation=$QZ_PROFILE" --headless --invisible --nologo --norestore --nolockcheck \
  --convert-to pdf --outdir "$QZ_WORK/pdf" "$QZ_SOURCE" </dev/null >"$QZ_WORK/office.log" 2>&1
pdf=
for f in "$QZ_WORK"/pdf/*.pdf; do
  [ -f "$f" ] && pdf=$f
done
if [ -z "$pdf" ]; then
  grep -q ' using filter : ' "$QZ_WORK/office.log" && exit 0
  exit 4
fi
info=$("$QZ_PDFINFO" "$pdf" 2>/dev/null) || exit 4
pages=$(printf '%s\n' "$info" | awk '$1 == "Pages:" { print $2; exit }')
case $pages in
  '' | *[!0-9]*) exit 4 ;;
  0) exit 0 ;;
esac
height=$(printf '%s\n' "$info" | awk -v W="$QZ_WIDTH" '$1 == "Page" && $2 == "size:" && $3 > 0 && $5 > 0 {
  h = W * $5 / $3; if (h < 1) h = 1; printf "%.0f", h; exit }')
[ -n "$height" ] || exit 4
"$QZ_PDFTOPPM" -png -f 1 -l 300 -scale-to-x "$QZ_WIDTH" -scale-to-y "$height" "$pdf" "$QZ_WORK/png/p" \
  </dev/null >/dev/null 2>&1 || exit 4
n=0
for f in "$QZ_WORK"/png/p-*.png; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  mv -f "$f" "$QZ_TARGET/$(printf '%03d' "$n").png" || exit 4
done
exit 0
)SH";

namespace {

// Macros never run: the private profile starts with execution switched off.
constexpr const char* kProfileSettings = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
</oor:items>
)XML";

std::string file_url(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr("/-_.~", c) != nullptr;
    if (plain && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string temp_base() {
  const char* t = std::getenv("TMPDIR");
  return t && *t == '/' ? t : "/tmp";
}

bool executable_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A private work folder (profile, PDF, pages), removed whatever happens.
struct WorkDir {
  std::string path;
  ~WorkDir() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool owned_name(const char* entry) {
  static const char* const ours[] = {"QZ_", "PATH=", "LC_ALL=", "TMPDIR="};
  for (const char* p : ours)
    if (std::strncmp(entry, p, std::strlen(p)) == 0) return true;
  return false;
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// Starts /bin/sh with the script as the leader of a new process group, with
// the program's environment plus ours; no terminal, no inherited signal mask.
Spawned start_script(const std::vector<std::string>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!owned_name(*e)) env.emplace_back(*e);
  env.insert(env.end(), vars.begin(), vars.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string a0 = "sh", a1 = "-c", a2 = kExportScript, a3 = "trelvix-slides";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  Spawned out;
  out.error = ::posix_spawn(&out.pid, "/bin/sh", &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (out.error) out.pid = -1;
  return out;
}

// Whether the child has ended, without reaping it: while it stays a zombie
// its id (and so its process group id) cannot be taken by another process.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

// Ends whatever is left of the group, then reaps the leader: its wait
// status, or -errno when it cannot be read.
int finish(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  return status;
}

}  // namespace

std::uint32_t clamp_width(std::uint32_t width) { return std::clamp<std::uint32_t>(width, 640, 1920); }

bool presentation_name(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "ppt" || ext == "pptx" || ext == "ppsx";
}

Result<std::vector<std::string>> collect_pngs(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error{os_error_text(ec)};
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() == ".png") out.push_back(p.string());
  }
  return out;
}

void sort_paths(std::vector<std::string>& paths) { std::sort(paths.begin(), paths.end()); }

std::vector<std::string> tool_folders() { return resource_folders(); }

OfficeTools find_office_tools(const std::vector<std::string>& folders) {
  auto find = [&folders](const std::string& name) -> std::string {
    for (const auto& dir : folders)
      for (const std::string& rel : {"office/" + name, "resources/office/" + name, name}) {
        std::string p = dir + "/" + rel;
        if (executable_file(p)) return p;
      }
    return "";
  };
  return {find("soffice"), find("pdftoppm"), find("pdfinfo")};
}

Result<std::vector<std::string>> export_slides(const std::string& source, const std::string& target,
                                               std::uint32_t width, const OfficeTools& tools,
                                               const ExportLimits& limits) {
  WorkDir work;
  std::string tmpl = temp_base() + "/trelvix-slides-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Error{os_error_text(errno)};
  work.path = tmpl;
  {
    std::error_code ec;
    fs::create_directories(work.path + "/profile/user", ec);
    if (ec) return Error{os_error_text(ec)};
    // Through a descriptor closed on exec: the suite started next must not inherit it.
    const std::string settings = work.path + "/profile/user/registrymodifications.xcu";
    int fd = ::open(settings.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error{os_error_text(errno)};
    const std::string_view text = kProfileSettings;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0) written = false;
    if (!written) return Error{os_error_text(EIO)};
  }
  std::error_code ec;
  const std::string src = fs::absolute(source, ec).lexically_normal().string();
  const std::string dst = fs::absolute(target, ec).lexically_normal().string();
  // The pages gather in a folder of their own inside the deck's and take
  // their names only once all are there: a failed export leaves no page,
  // and never a half-written one, in the deck's folder.
  WorkDir stage;
  {
    std::string tmpl = dst + "/.nuevas-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return Error{os_error_text(errno)};
    stage.path = tmpl;
  }
  const std::vector<std::string> vars = {
      "QZ_SOURCE=" + src,
      "QZ_TARGET=" + stage.path,
      "QZ_WIDTH=" + std::to_string(clamp_width(width)),
      "QZ_WORK=" + work.path,
      "QZ_PROFILE=" + file_url(work.path + "/profile"),
      "QZ_OFFICE=" + tools.soffice,
      "QZ_PDFTOPPM=" + tools.pdftoppm,
      "QZ_PDFINFO=" + tools.pdfinfo,
      "PATH=/usr/bin:/bin",
      "LC_ALL=C",
      // The office program's own temporary files go with the work folder.
      "TMPDIR=" + work.path,
  };

  const auto started = std::chrono::steady_clock::now();
  Spawned child = start_script(vars);
  if (child.pid < 0) return Error{kNoOffice};
  while (!has_ended(child.pid)) {
    if (std::chrono::steady_clock::now() - started > limits.time) {
      finish(child.pid);
      return Error{kTooSlow};
    }
    std::this_thread::sleep_for(limits.poll);
  }
  const int status = finish(child.pid);
  if (status < 0) return Error{os_error_text(-status)};
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code == 3) return Error{kNoOffice};
  if (code != 0) return Error{kCannotOpen};

  auto staged = collect_pngs(stage.path);
  if (!staged) return staged;
  for (const auto& p : *staged) {
    const std::string to = dst + "/" + fs::path(p).filename().string();
    if (::rename(p.c_str(), to.c_str()) != 0) return Error{os_error_text(errno)};
  }
  auto pngs = collect_pngs(dst);
  if (!pngs) return pngs;
  if (pngs->empty()) return Error{kNoSlides};
  sort_paths(*pngs);
  return pngs;
}

}  // namespace trelvix::pptx
