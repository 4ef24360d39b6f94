// Our desktop framework: web-view windows known by label, the script bridge
// between their pages and the back end, events to the pages, the tray icon,
// notifications, file dialogs, the login item and global shortcuts.
//
// Two back ends implement it: the GTK one (GTK 3 + WebKitGTK on X11,
// gtk_shell.h) and the headless one for tests (headless_shell.h).
//
// Threads: every operation may be called from any thread. Window
// operations are carried out on the main thread (the event loop's); a call
// from another thread waits for it. Hooks and handlers always run on the
// main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"
#include "platform/global_shortcuts.h"
#include "platform/json.h"
#include "platform/shell/app_context.h"

namespace talvane::shell {

template <class T>
using Result = std::expected<T, std::string>;

// Physical pixels throughout.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Monitor {
  std::string name;
  Position position;
  Size size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  // Outer top-left corner.
  virtual Result<void> set_position(Position position) = 0;
  virtual Result<void> set_size(Size inner_size) = 0;
  // An error while the window has never been shown nor placed: its
  // position is not known then.
  virtual Result<Position> outer_position() const = 0;
  virtual Result<Size> outer_size() const = 0;
  // None when the window is on no known monitor.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  // Moves the window with the pointer from the last button press on it.
  virtual Result<void> start_dragging() = 0;

  // Runs a script in the window's page (its result is dropped).
  virtual Result<void> eval(std::string_view script) = 0;
  // Sends an event to this window's page only.
  virtual Result<void> emit(std::string_view event, std::string_view payload) = 0;
};

enum class PageLoad { Started, Finished };
enum class MouseButton { Left, Right, Middle };

struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool checked = false;
  bool operator==(const TrayMenuEntry&) const = default;
};
using TrayMenu = std::vector<TrayMenuEntry>;

struct TrayIcon {
  std::string id;
  std::string tooltip;
  TrayMenu menu;
  // The chosen entry's id.
  std::function<void(const std::string&)> on_menu;
  // A click on the icon, once its button is released.
  std::function<void(MouseButton)> on_click;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};
using FileChosen = std::function<void(std::optional<std::filesystem::path>)>;

// Start at login.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool> is_enabled() const = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

// One reply to a page's call: compact JSON text, or an error text. May be
// called from any thread, exactly once.
using Reply = std::expected<std::string, std::string>;
using Responder = std::function<void(Reply)>;

// What the application plugs into the shell before it runs. Every hook runs
// on the main thread.
struct Hooks {
  // An application command from a page (a name outside the framework's own
  // operations). Returns false for an unknown name, without replying.
  std::function<bool(Window& from, std::string_view name, const json::Ordered& args, Responder respond)> invoke;
  std::function<void(Window&, PageLoad)> page_load;
  // A close request (title-bar button, window manager): true keeps the
  // window open.
  std::function<bool(Window&)> close_requested;
  // Once, when the event loop has ended after an exit request, with its code.
  std::function<void(int code)> exit;
  // Once, before the event loop handles anything; an error ends the program.
  std::function<Result<void>()> setup;
};

class Shell : public EventSink {
 public:
  // Events to every window (queued for a page that is still loading).
  std::expected<void, std::string> emit_all(std::string_view event, std::string_view payload) override = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;

  virtual const AppContext& context() const = 0;
  virtual Window* get_window(std::string_view label) = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;

  // Queues `work` for the main thread; never runs it inline.
  virtual void run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  // Ends the event loop; the process then exits with `code`. The first
  // request wins.
  virtual void request_exit(int code) = 0;
  // Whether the application is ending (an exit was requested).
  virtual bool exit_requested() const = 0;

  virtual Result<void> create_tray(TrayIcon icon) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  virtual Result<void> set_tray_menu(std::string_view id, TrayMenu menu) = 0;

  // Never blocks the caller; failures are logged.
  virtual void notify(std::string title, std::string body) = 0;

  // The callback runs on the main thread; none when the user cancelled.
  virtual void open_file_dialog(std::string title, std::vector<FileFilter> filters, FileChosen done) = 0;
  virtual void save_file_dialog(std::string title, std::string proposed_name, FileChosen done) = 0;

  virtual LoginItem& login_item() = 0;
  virtual GlobalShortcuts& global_shortcuts() = 0;

  // Builds the windows from the context and loads their pages, runs
  // setup, then the event loop on the calling thread; returns the exit code.
  virtual int run(Hooks hooks) = 0;
};

}  // namespace talvane::shell
