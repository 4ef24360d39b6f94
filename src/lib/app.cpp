/*
 * Assembles the application and holds the main thread until the process ends. The context is built
 * first, because the shell is made from it; managed state follows, and the hooks go to the event
 * loop last. The hooks pass shell events on to the command table, the skin seam and the pill's
 * stored position. When the loop returns, the process is either replaced by the relaunch target or
 * ended on the spot, so run never unwinds its locals.
 */
#include "lib/app.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <pthread.h>
#include <unistd.h>

#include "blocks/pill/window.h"
#include "lib/app_context.h"
#include "lib/block_seams.h"
#include "lib/commands.h"
#include "lib/log.h"
#include "lib/model_manager_state.h"
#include "lib/panic.h"
#include "lib/page_probe.h"
#include "lib/shell_probe.h"
#include "lib/startup.h"
#include "lib/switches.h"
#include "platform/relaunch.h"
#include "platform/shell/gtk_shell.h"
#include "platform/x11_clipboard.h"

namespace talvane {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Carries the pages into the thread and the context back. It lives on the caller's stack, which
// holds because the caller joins the thread before it reads the result or returns.
struct ContextWork {
  shell::PageTable pages;
  std::optional<shell::AppContext> context;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. None when the work failed.
std::optional<shell::AppContext> build_context_on_thread(shell::PageTable pages) {
  ContextWork work{std::move(pages), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* w = static_cast<ContextWork*>(data);
        pthread_setname_np(pthread_self(), "app-context");
        // The context is assigned only after the build has returned, so work that fails leaves it
        // empty and the caller sees none.
        run_guarded([&] { w->context = build_app_context(std::move(w->pages)); });
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attr);
  if (started != 0) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(work.context);
}

}  // namespace

PasteDesk desktop_paste_desk(shell::Shell& shell) {
  PasteDesk desk;
  desk.clipboard = std::make_shared<GtkClipboardText>();
  desk.keystroke = std::make_shared<XTestPasteKeystroke>();
  // The shell is captured by reference and must outlive every copy of the desk. Handing work over
  // yields no error here, so the answer is always success.
  desk.run_on_main_thread = [&shell](std::function<void()> work) -> std::expected<void, std::string> {
    shell.run_on_main(std::move(work));
    return {};
  };
  desk.run_on_main_thread_after = run_on_gtk_main_after;
  return desk;
}

bool hide_main_on_close(shell::Window& window) {
  if (window.label() != kMainWindow) return false;
  (void)window.hide();
  return true;
}

void on_page_load(AppHandle app, shell::Window& window, shell::PageLoad event) {
  // The skin seam sees both the start and the end of a load, while the probe scripts need a
  // finished page and so come after the filter.
  block_seams().inject_skin_on_page_load(app, window, event);
  if (event != shell::PageLoad::Finished) return;
  if (!shell_probe_enabled()) return;
  (void)window.eval(shell_probe_skin_script());
  if (window.label() == kMainWindow) (void)window.eval(shell_probe_script());
}

void on_exit(AppHandle app, int) {
  // A second copy ends before it sets the handle: the running copy's
  // stored position is not its to overwrite.
  if (has_app_handle()) persist_pill_position(app.shell());
}

shell::Hooks application_hooks(AppHandle app) {
  shell::Hooks hooks;
  hooks.invoke = [app](shell::Window&, std::string_view name, const json::Ordered& args, shell::Responder respond) {
    return dispatch_command(command_table(), app, name, args, std::move(respond));
  };
  hooks.page_load = [app](shell::Window& window, shell::PageLoad event) { on_page_load(app, window, event); };
  hooks.setup = [app]() -> shell::Result<void> { return setup_app(app, Startup::for_this_process()); };
  hooks.close_requested = hide_main_on_close;
  hooks.exit = [app](int code) { on_exit(app, code); };
  return hooks;
}

void run() {
  auto context = build_context_on_thread(embedded_page_table());
  if (!context) {
    std::fputs("не удалось построить контекст приложения\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  auto shell = shell::make_gtk_shell(std::move(*context));
  if (!shell) panic("ошибка запуска Talvane: " + shell.error());

  // The handle keeps a plain pointer to this object, and copies of the handle reach hooks and
  // tasks, so it has to last as long as the process.
  static ManagedState state;
  AppHandle app(**shell, state);
  // State is added before the loop starts, since commands look it up by type. The first object of
  // a type stays: managing a second one does not replace it.
  block_seams().add_managed_state(state);
  add_model_manager(app);
  state.manage(std::make_shared<PasteDesk>(desktop_paste_desk(app.shell())));
  if (shell_probe_enabled()) install_shell_probe_seams(block_seams());
  shell::Hooks hooks = application_hooks(app);
  // Moved out before the member is overwritten, so that the wrapper calls the original step and
  // not itself. A setup error ends the process inside the wrapper, and the page probe starts only
  // after a successful setup.
  auto setup = std::move(hooks.setup);
  hooks.setup = [setup, app]() -> shell::Result<void> {
    auto ready = setup();
    if (!ready) panic(ready.error());
    if (page_probe_enabled()) start_page_probe(app);
    return ready;
  };
  int code = (*shell)->run(std::move(hooks));
  // An installed update (or a restart asked for) starts the program anew
  // in this process.
  if (auto executable = relaunch_target()) {
    // A successful exec discards whatever is still in the stdio buffers, hence the flush before
    // it. The log line is reached only when the exec failed, and the process then ends with the
    // loop's code.
    std::fflush(stdout);
    std::fflush(stderr);
    log_line("update", "ошибка перезапуска: " + exec_in_place(*executable));
  }
  // Threads of the runtime may still be busy; the process ends here
  // without waiting for them.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit flushes no streams and runs no static destructors, so the managed state stays intact for
  // threads that are still working.
  std::_Exit(code);
}

}  // namespace talvane
