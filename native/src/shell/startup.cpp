/*
 * Prepares the process: edits its environment, reads its switches, makes a random key and runs a
 * job on a thread with a large stack. The environment is shared by the whole process and changing
 * it is not thread-safe, so those steps belong before other threads start and before the web
 * engine reads the variables.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/hex.hpp"
#include "lib/oserror.hpp"

namespace trelvix::shell {

bool inspector_setting(const char* value) { return value && *value && std::strcmp(value, "0") != 0; }

Result<bool> remove_inherited_vars(bool keep_inspector) {
  auto remove = [](const char* name) -> Result<bool> {
    if (::unsetenv(name) != 0)
      return Error{std::string("no se pudo quitar la variable ") + name + ": " + os_error_text(errno)};
    return true;
  };
  if (auto r = remove(kBrowserArgsVar); !r) return r;
  // The browser arguments are already gone by now; the flag spares only the inspector variables.
  if (keep_inspector) return true;
  for (const char* name : kInspectorVars)
    if (auto r = remove(name); !r) return r;
  return true;
}

Result<bool> paint_on_cpu_without_gpu(const std::filesystem::path& dri) {
  if (std::getenv(kCpuPaintingVar)) return false;
  std::error_code ec;
  // A missing or unreadable folder sets `ec`, which ends the loop and counts as having no render
  // node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return false;
  if (::setenv(kCpuPaintingVar, "1", 0) != 0)
    return Error{std::string("no se pudo poner la variable ") + kCpuPaintingVar + ": " + os_error_text(errno)};
  return true;
}

Result<std::string> make_invoke_key() { return random_hex(16); }

bool ends_program(std::string_view label, WindowEvent ev) {
  return ev == WindowEvent::Destroyed && label == "main";
}

Switches read_switches(int argc, char** argv) {
  Switches s;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) s.automation = true;
  return s;
}

namespace {

// Borrows both pointers from run_on_big_stack's caller; they stay valid because that function
// joins the thread before it returns.
struct Job {
  const std::function<void()>* fn;
  const char* name;
};

void* job_main(void* p) {
  auto* job = static_cast<Job*>(p);
  ::pthread_setname_np(::pthread_self(), job->name);
  (*job->fn)();
  return nullptr;
}

}  // namespace

Result<bool> run_on_big_stack(const char* name, const std::function<void()>& fn) {
  const Error cannot{"no se puede crear un hilo con una pila de 8 MiB"};
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return cannot;
  // pthread calls return their error code instead of setting errno, so `rc` carries the first
  // failure past the destroy call to the message.
  int rc = ::pthread_attr_setstacksize(&attr, kContextStack);
  Job job{&fn, name};
  pthread_t th;
  if (rc == 0) rc = ::pthread_create(&th, &attr, job_main, &job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return Error{cannot.text + ": " + os_error_text(rc)};
  ::pthread_join(th, nullptr);
  return true;
}

}  // namespace trelvix::shell
