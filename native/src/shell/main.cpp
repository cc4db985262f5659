// The program's entry: hands everything to run().
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app.hpp"
#include "commands.hpp"
#include "lib/tasks.hpp"

namespace trelvix::shell {
namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

int run(int argc, char** argv) {
  const Switches sw = read_switches(argc, argv);
  // 1. No browser switches or inspector doors inherited through the environment.
  const bool inspector = sw.automation || inspector_setting(std::getenv(kInspectorSetting));
  if (auto r = remove_inherited_vars(inspector); !r) fatal(r.error());
  // Before any view exists: the engine reads its painter once per process.
  // Not fatal: the GL painter is slower, not wrong.
  if (auto r = paint_on_cpu_without_gpu(); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  // 2. The run's invoke key.
  auto key = make_invoke_key();
  if (!key) fatal("no se pudo crear la clave de la sesión: " + key.error());
  // 3. Dialogs come with the shell's page object (dialogs.cpp).
  // 4. Service states, in this order: Control, Remote, WebOut.
  const Services& services = *new Services(create_services());
  // 5. The window-event listener; set once the shell exists.
  Shell* shell = nullptr;
  WindowListener listener = [&shell](const std::string& label, WindowEvent ev) {
    if (ends_program(label, ev) && shell) shell->exit(0);
  };
  // 6. The command dispatcher. Never destroyed: tasks may outlive the loop.
  auto* tasks = new TaskRuntime();
  auto* dispatcher = new Dispatcher(*tasks);
  install_commands(*dispatcher, services);
  // 7. The context, on its own thread with a large stack.
  std::optional<AppContext> ctx;
  auto built = run_on_big_stack("trelvix-context", [&ctx] {
    try {
      ctx = build_context();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no se pudo armar el contexto de Trelvix: %s\n", e.what());
      std::_Exit(101);
    }
  });
  if (!built) fatal(built.error());
  // 8. The shell and its main window.
  shell = new Shell(std::move(*ctx), std::move(*key), sw, *dispatcher, listener);
  if (auto r = shell->build(); !r) fatal("no se pudo iniciar Trelvix: " + r.error());
  // 9. The event loop owns the main thread until `main` is gone. Services and
  // tasks still running end with the process, without being waited for.
  const int code = shell->run();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace
}  // namespace trelvix::shell

int main(int argc, char** argv) { return trelvix::shell::run(argc, argv); }
