// The headless shell, for tests: windows are records of their properties
// and visibility, every event sent to a window is logged, page calls are
// made directly with invoke(), and the main thread is whoever pumps the
// queue (the test's own thread).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/shell/scripted_shortcuts.h"
#include "platform/shell/shell.h"
#include "platform/shell/xdg_autostart.h"

namespace talvane::shell {

struct CallSite;

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(class HeadlessShell& shell, WindowDefinition definition);

  const std::string& label() const override { return definition_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() const override;
  Result<void> set_position(Position position) override;
  Result<void> set_size(Size inner_size) override;
  Result<Position> outer_position() const override;
  Result<Size> outer_size() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<void> start_dragging() override;
  Result<void> eval(std::string_view script) override;
  Result<void> emit(std::string_view event, std::string_view payload) override;

  // What a test looks at.
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  const WindowDefinition& definition() const { return definition_; }
  bool visible() const;
  bool focused() const;
  std::optional<Position> position() const;
  std::vector<std::string> scripts() const;
  std::vector<Event> events() const;
  int drags() const;

  // What a test arranges: a failing operation ("show", "hide",
  // "set_position", "outer_position", "outer_size", "current_monitor"…)
  // and the size the window frame adds.
  void fail(std::string operation, std::string message);
  void set_outer_size(Size size);

 private:
  Result<void> check(std::string_view operation) const;

  HeadlessShell& shell_;
  WindowDefinition definition_;
  mutable std::mutex lock_;
  bool visible_ = false;
  bool focused_ = false;
  std::optional<Position> position_;
  Size outer_size_;
  std::vector<std::string> scripts_;
  std::vector<Event> events_;
  int drags_ = 0;
  std::map<std::string, std::string, std::less<>> failures_;
};

class HeadlessShell : public Shell {
 public:
  explicit HeadlessShell(AppContext context);

  std::expected<void, std::string> emit_all(std::string_view event, std::string_view payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
  const AppContext& context() const override { return context_; }
  Window* get_window(std::string_view label) override;
  Result<std::vector<Monitor>> available_monitors() const override;
  void run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  void request_exit(int code) override;
  bool exit_requested() const override { return exit_code().has_value(); }
  Result<void> create_tray(TrayIcon icon) override;
  bool has_tray(std::string_view id) const override;
  Result<void> set_tray_menu(std::string_view id, TrayMenu menu) override;
  void notify(std::string title, std::string body) override;
  void open_file_dialog(std::string title, std::vector<FileFilter> filters, FileChosen done) override;
  void save_file_dialog(std::string title, std::string proposed_name, FileChosen done) override;
  LoginItem& login_item() override { return login_item_; }
  GlobalShortcuts& global_shortcuts() override { return shortcuts_; }
  // Creates the windows and runs setup; then returns at once (the test
  // drives the loop with pump()). The result is 0, or 101 when setup failed.
  int run(Hooks hooks) override;

  // The test's side.
  HeadlessWindow* window(std::string_view label);
  // Runs the queued main-thread work (and what it queues) until none is left.
  void pump();
  // A page's call, as the bridge makes it; pumps until the reply is there.
  Reply invoke(std::string_view label, std::string_view name, json::Ordered args = json::Ordered::object(),
               bool own_origin = true);
  // A message as the page posts it (JSON text, page_message.h); pumps until
  // the reply is there.
  Reply post_message(std::string_view label, std::string_view text, bool own_origin = true);
  // The page of `label` loads (hooks: Started, then Finished).
  void load_page(std::string_view label);
  // The user asks to close the window; it is destroyed unless the hook keeps it.
  void request_close(std::string_view label);
  void click_tray_menu(std::string_view id);
  void click_tray_icon(MouseButton button);
  std::optional<TrayIcon> tray() const;
  std::optional<int> exit_code() const;
  struct Notification {
    std::string title;
    std::string body;
  };
  std::vector<Notification> notifications() const;
  void set_monitors(std::vector<Monitor> monitors);
  void fail_monitors(std::string message);
  void fail_tray(std::string message);
  void answer_dialogs(std::optional<std::filesystem::path> path);
  ScriptedShortcuts& shortcuts() { return shortcuts_; }

 private:
  // Makes one call from `label`'s page and pumps until it is answered.
  Reply answer(std::string_view label, bool own_origin,
               const std::function<void(const CallSite&, Responder)>& call);

  AppContext context_;
  Hooks hooks_;
  std::thread::id main_thread_;
  std::vector<std::unique_ptr<HeadlessWindow>> windows_;
  mutable std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  std::vector<Monitor> monitors_;
  std::string monitors_failure_;
  std::string tray_failure_;
  std::optional<TrayIcon> tray_;
  std::optional<int> exit_code_;
  std::vector<Notification> notifications_;
  std::optional<std::filesystem::path> dialog_answer_;
  XdgAutostart login_item_;
  ScriptedShortcuts shortcuts_;
};

}  // namespace talvane::shell
