/*
 * Simulates the desktop in memory, keeping windows, monitors, tray, dialogs and notifications as
 * plain records that a test can arrange and read back. run() stores the hooks and makes its caller
 * the main thread; work given to run_on_main() then waits in a queue until pump() runs it.
 * invoke() and post_message() send a page's call through the shared bridge code and pump until the
 * reply arrives. Arranged failures are returned before an operation changes its record. The
 * mutexes are not recursive, so hooks, handlers and queued work are called with the shell's lock
 * released.
 */
#include "platform/shell/headless_shell.h"

#include <fmt/format.h>

#include "platform/shell/bridge.h"

namespace talvane::shell {

// Starts hidden and without a position. The outer size equals the defined inner size, as if there
// were no frame, until set_outer_size() says otherwise.
HeadlessWindow::HeadlessWindow(HeadlessShell& shell, WindowDefinition definition)
    : shell_(shell), definition_(std::move(definition)), outer_size_{definition_.width, definition_.height} {}

// The caller must already hold lock_. An arranged failure is not used up: it is returned on each
// call of that operation.
Result<void> HeadlessWindow::check(std::string_view operation) const {
  auto it = failures_.find(operation);
  if (it != failures_.end()) return std::unexpected(it->second);
  return {};
}

Result<void> HeadlessWindow::show() {
  std::lock_guard guard(lock_);
  if (auto ok = check("show"); !ok) return ok;
  visible_ = true;
  if (!position_) position_ = Position{};  // placed by the desktop at its origin
  return {};
}

Result<void> HeadlessWindow::hide() {
  std::lock_guard guard(lock_);
  if (auto ok = check("hide"); !ok) return ok;
  visible_ = false;
  // A hidden window cannot keep the focus, and showing it again does not bring it back.
  focused_ = false;
  return {};
}

Result<void> HeadlessWindow::set_focus() {
  std::lock_guard guard(lock_);
  if (auto ok = check("set_focus"); !ok) return ok;
  // Succeeds without effect when the window is not focusable, as the GTK window does.
  if (definition_.focusable) focused_ = true;
  return {};
}

Result<bool> HeadlessWindow::is_visible() const {
  std::lock_guard guard(lock_);
  return visible_;
}

Result<void> HeadlessWindow::set_position(Position position) {
  std::lock_guard guard(lock_);
  if (auto ok = check("set_position"); !ok) return ok;
  position_ = position;
  return {};
}

Result<void> HeadlessWindow::set_size(Size inner_size) {
  std::lock_guard guard(lock_);
  if (auto ok = check("set_size"); !ok) return ok;
  // Overwrites a size given by set_outer_size(): no frame is added to the inner size.
  outer_size_ = inner_size;
  return {};
}

Result<Position> HeadlessWindow::outer_position() const {
  std::lock_guard guard(lock_);
  if (auto ok = check("outer_position"); !ok) return std::unexpected(ok.error());
  // Fails until show() or set_position() has given the window a place.
  if (!position_) return std::unexpected(std::string("окно ещё не размещено"));
  return *position_;
}

Result<Size> HeadlessWindow::outer_size() const {
  std::lock_guard guard(lock_);
  if (auto ok = check("outer_size"); !ok) return std::unexpected(ok.error());
  return outer_size_;
}

// Finds the monitor that holds the window's top left corner; an unplaced window counts as being at
// 0, 0. The window's lock is released before the shell takes its own, so the two are never held
// together here.
Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
  Position at;
  {
    std::lock_guard guard(lock_);
    if (auto ok = check("current_monitor"); !ok) return std::unexpected(ok.error());
    at = position_.value_or(Position{});
  }
  auto monitors = shell_.available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  for (const auto& m : *monitors) {
    // The right and bottom edges are excluded: with two monitors of width 1920 side by side, x =
    // 1919 is on the first and x = 1920 on the second.
    if (at.x >= m.position.x && at.x < m.position.x + m.size.width && at.y >= m.position.y &&
        at.y < m.position.y + m.size.height)
      return m;
  }
  return std::optional<Monitor>{};
}

Result<void> HeadlessWindow::start_dragging() {
  std::lock_guard guard(lock_);
  if (auto ok = check("start_dragging"); !ok) return ok;
  ++drags_;
  return {};
}

Result<void> HeadlessWindow::eval(std::string_view script) {
  std::lock_guard guard(lock_);
  if (auto ok = check("eval"); !ok) return ok;
  // The script is recorded, not run.
  scripts_.emplace_back(script);
  return {};
}

Result<void> HeadlessWindow::emit(std::string_view event, std::string_view payload) {
  std::lock_guard guard(lock_);
  if (auto ok = check("emit"); !ok) return ok;
  events_.push_back({std::string(event), std::string(payload)});
  return {};
}

bool HeadlessWindow::visible() const {
  std::lock_guard guard(lock_);
  return visible_;
}
bool HeadlessWindow::focused() const {
  std::lock_guard guard(lock_);
  return focused_;
}
std::optional<Position> HeadlessWindow::position() const {
  std::lock_guard guard(lock_);
  return position_;
}
// Returns a copy made under the lock, so the caller can read it while other threads add more.
std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard guard(lock_);
  return scripts_;
}
std::vector<HeadlessWindow::Event> HeadlessWindow::events() const {
  std::lock_guard guard(lock_);
  return events_;
}
int HeadlessWindow::drags() const {
  std::lock_guard guard(lock_);
  return drags_;
}
// The operation must be spelled exactly as the method passes it to check(). A second call for the
// same operation replaces the message.
void HeadlessWindow::fail(std::string operation, std::string message) {
  std::lock_guard guard(lock_);
  failures_[std::move(operation)] = std::move(message);
}
void HeadlessWindow::set_outer_size(Size size) {
  std::lock_guard guard(lock_);
  outer_size_ = size;
}

HeadlessShell::HeadlessShell(AppContext context)
    : context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      monitors_{Monitor{"headless", {0, 0}, {1920, 1080}, 1.0}},
      login_item_("/usr/bin/talvane") {
  for (const auto& definition : context_.windows)
    windows_.push_back(std::make_unique<HeadlessWindow>(*this, definition));
}

// Stops at the first window that fails, so the windows after it do not get the event.
std::expected<void, std::string> HeadlessShell::emit_all(std::string_view event, std::string_view payload) {
  for (auto& window : windows_)
    if (auto sent = window->emit(event, payload); !sent) return sent;
  return {};
}

Result<void> HeadlessShell::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  auto* target = window(label);
  if (!target) return std::unexpected(fmt::format("окно «{}» не найдено", label));
  return target->emit(event, payload);
}

Window* HeadlessShell::get_window(std::string_view label) { return window(label); }

// The pointer stays good until request_close() removes the window. Null when no window has the
// label.
HeadlessWindow* HeadlessShell::window(std::string_view label) {
  for (auto& window : windows_)
    if (window->label() == label) return window.get();
  return nullptr;
}

Result<std::vector<Monitor>> HeadlessShell::available_monitors() const {
  std::lock_guard guard(lock_);
  // An empty message means no failure, so fail_monitors() with an empty text lifts an earlier one.
  if (!monitors_failure_.empty()) return std::unexpected(monitors_failure_);
  return monitors_;
}

// Queues even when called on the main thread; nothing runs before the next pump().
void HeadlessShell::run_on_main(std::function<void()> work) {
  std::lock_guard guard(lock_);
  queue_.push_back(std::move(work));
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void HeadlessShell::request_exit(int code) {
  {
    std::lock_guard guard(lock_);
    // The first code wins: after request_exit(0), a request_exit(3) changes nothing and the exit
    // hook is not queued again.
    if (exit_code_) return;
    exit_code_ = code;
  }
  // Outside the block above, because run_on_main() takes the same lock.
  run_on_main([this, code] {
    if (hooks_.exit) hooks_.exit(code);
  });
}

Result<void> HeadlessShell::create_tray(TrayIcon icon) {
  std::lock_guard guard(lock_);
  if (!tray_failure_.empty()) return std::unexpected(tray_failure_);
  tray_ = std::move(icon);
  return {};
}

bool HeadlessShell::has_tray(std::string_view id) const {
  std::lock_guard guard(lock_);
  return tray_ && tray_->id == id;
}

Result<void> HeadlessShell::set_tray_menu(std::string_view id, TrayMenu menu) {
  std::lock_guard guard(lock_);
  if (!tray_ || tray_->id != id) return std::unexpected(fmt::format("значок {} не найден", id));
  tray_->menu = std::move(menu);
  return {};
}

void HeadlessShell::notify(std::string title, std::string body) {
  std::lock_guard guard(lock_);
  notifications_.push_back({std::move(title), std::move(body)});
}

void HeadlessShell::open_file_dialog(std::string, std::vector<FileFilter>, FileChosen done) {
  // The answer is read when the queue runs, so answer_dialogs() may still be called after the
  // dialog was opened.
  run_on_main([this, done = std::move(done)] { done(dialog_answer_); });
}

void HeadlessShell::save_file_dialog(std::string, std::string, FileChosen done) {
  run_on_main([this, done = std::move(done)] { done(dialog_answer_); });
}

int HeadlessShell::run(Hooks hooks) {
  hooks_ = std::move(hooks);
  // Work may be pumped on another thread than the one that built the shell; the caller of run()
  // counts as the main thread from here on.
  main_thread_ = std::this_thread::get_id();
  if (hooks_.setup) {
    if (auto ok = hooks_.setup(); !ok) return 101;
  }
  return 0;
}

void HeadlessShell::pump() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so the work may queue more, which this same loop then picks up in
    // order.
    work();
  }
}

// Enters after message parsing, with the name and arguments already separate; post_message() takes
// the whole path from the text.
Reply HeadlessShell::invoke(std::string_view label, std::string_view name, json::Ordered args, bool own_origin) {
  return answer(label, own_origin, [&](const CallSite& site, Responder respond) {
    route_call(site, name, args, std::move(respond));
  });
}

Reply HeadlessShell::post_message(std::string_view label, std::string_view text, bool own_origin) {
  return answer(label, own_origin, [&](const CallSite& site, Responder respond) {
    // The empty callback stands where the GTK window marks its bridge ready; here scripts are
    // recorded at once and none wait for it.
    take_page_message(site, text, {}, std::move(respond));
  });
}

Reply HeadlessShell::answer(std::string_view label, bool own_origin,
                            const std::function<void(const CallSite&, Responder)>& call) {
  auto* from = window(label);
  if (!from) return std::unexpected(fmt::format("окно «{}» не найдено", label));
  // Shared with the responder, which may be called from another thread, or after this function has
  // given up waiting.
  auto reply = std::make_shared<std::optional<Reply>>();
  auto mutex = std::make_shared<std::mutex>();
  call(CallSite{*this, *from, own_origin, hooks_}, [reply, mutex](Reply r) {
    std::lock_guard guard(*mutex);
    *reply = std::move(r);
  });
  // Waits up to 20000 rounds with a pause of 1 ms each, so at least 20 seconds, before reporting
  // that no answer came. Each round pumps, since the answer may depend on work queued for the main
  // thread.
  for (int spins = 0; spins < 20000; ++spins) {
    pump();
    {
      std::lock_guard guard(*mutex);
      if (*reply) return **reply;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unexpected(std::string("нет ответа"));
}

void HeadlessShell::load_page(std::string_view label) {
  auto* target = window(label);
  // Without a page_load hook there is nothing to simulate.
  if (!target || !hooks_.page_load) return;
  hooks_.page_load(*target, PageLoad::Started);
  hooks_.page_load(*target, PageLoad::Finished);
}

void HeadlessShell::request_close(std::string_view label) {
  auto* target = window(label);
  if (!target) return;
  if (hooks_.close_requested && hooks_.close_requested(*target)) return;
  // Destroys the window, so pointers to it from window() or get_window() are dead afterwards.
  std::erase_if(windows_, [&](const auto& w) { return w.get() == target; });
}

void HeadlessShell::click_tray_menu(std::string_view id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard guard(lock_);
    // The handler is copied and then called without the lock, so it may itself call
    // set_tray_menu() or other methods that take it.
    if (tray_) handler = tray_->on_menu;
  }
  if (handler) handler(std::string(id));
}

void HeadlessShell::click_tray_icon(MouseButton button) {
  std::function<void(MouseButton)> handler;
  {
    std::lock_guard guard(lock_);
    if (tray_) handler = tray_->on_click;
  }
  if (handler) handler(button);
}

std::optional<TrayIcon> HeadlessShell::tray() const {
  std::lock_guard guard(lock_);
  return tray_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard guard(lock_);
  return exit_code_;
}

std::vector<HeadlessShell::Notification> HeadlessShell::notifications() const {
  std::lock_guard guard(lock_);
  return notifications_;
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard guard(lock_);
  monitors_ = std::move(monitors);
}

void HeadlessShell::fail_monitors(std::string message) {
  std::lock_guard guard(lock_);
  monitors_failure_ = std::move(message);
}

void HeadlessShell::fail_tray(std::string message) {
  std::lock_guard guard(lock_);
  tray_failure_ = std::move(message);
}

// The path stays set for each later dialog until it is replaced.
void HeadlessShell::answer_dialogs(std::optional<std::filesystem::path> path) {
  std::lock_guard guard(lock_);
  dialog_answer_ = std::move(path);
}

}  // namespace talvane::shell
