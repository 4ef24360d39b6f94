// Pieces shared by the GTK back end's source files.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/bridge.h"
#include "platform/shell/shell.h"
#include "platform/shell/xdg_autostart.h"

typedef struct _AppIndicator AppIndicator;

namespace talvane::shell::gtk {

class GtkShell;
struct FilterBuild;

// The one web context of both views: the persistent data store in these
// directories, the web and network processes' memory limits, the cache
// model (gtk_web_settings.cpp).
WebKitWebContext* new_web_context(const std::string& data_dir, const std::string& cache_dir);
// The settings of a web view; a transparent one is the pill's.
void apply_web_view_settings(WebKitSettings* settings, bool transparent);

class WebWindow : public Window {
 public:
  // A window made with a related view shares that view's web process.
  WebWindow(GtkShell& shell, WindowDefinition definition, WebKitWebContext* context, WebKitWebView* related);
  ~WebWindow() override;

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

  const WindowDefinition& definition() const { return definition_; }
  bool destroyed() const { return window_ == nullptr; }
  WebKitWebView* view() const { return view_; }
  // Loads the window's page behind its content filter.
  void load_page(WebKitUserContentFilter* filter);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_loading_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  // Runs the script now when the page's bridge is in place, else queues it
  // (as the named event's delivery when `event` is not empty).
  void run_script(std::string script, std::string event = {});
  // The same from any thread.
  void post_script(std::string script, std::string event = {});
  // Whether the page now in the view is this window's own page; a message
  // from any other page is refused, and logged once per page load.
  bool accepts_messages();
  void add_bridge();
  void apply_transparency();
  // Loads the page again after its web process ended (see gtk_window.cpp).
  void reload_lost_page(const char* why);
  int scale() const;
  // The frame in logical pixels while the window is shown.
  std::optional<GdkRectangle> visible_frame() const;

  GtkShell& shell_;
  WindowDefinition definition_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool bridge_ready_ = false;
  PendingScripts waiting_scripts_;
  std::string committed_uri_;      // the address of the page now shown
  bool refusal_logged_ = false;    // for the page now shown
  bool page_requested_ = false;    // load_page has run
  bool page_finished_ = false;     // the page now loading has finished
  bool reload_pending_ = false;    // until the reload starts
  int reloads_ = 0;                // pages loaded again after a lost process
  guint stop_check_ = 0;           // the look, from the loop, at a load that stopped
  bool placed_ = false;  // shown or moved at least once
  struct Press {
    guint button;
    gint root_x;
    gint root_y;
    guint32 time;
  };
  std::optional<Press> last_press_;
};

// The view shows its window's own page and nothing else: the top frame
// navigates only to that page, when the window loads it (expect_page_load)
// or the page reloads itself; no frame inside the page ever loads, the
// window's own page included; every new window is refused. A drop of a
// link or file is such a navigation too.
void guard_navigation(WebKitWebView* view, std::string page);
// The view's next top-frame navigation is the window loading its page.
void expect_page_load(WebKitWebView* view);

// Sends notifications one after another on a thread of their own, so that
// a notification service that does not answer never stalls the UI thread.
class Notifier {
 public:
  ~Notifier();
  void send(std::string title, std::string body, std::string icon_path);

 private:
  struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::array<std::string, 3>> items;
    bool stopping = false;
  };
  static void loop(std::shared_ptr<Queue> queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};

class GtkShell : public Shell {
 public:
  explicit GtkShell(AppContext context);
  ~GtkShell() override;

  std::expected<void, std::string> emit_all(std::string_view event, std::string_view payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, std::string_view payload) override;
  const AppContext& context() const override { return context_; }
  Window* get_window(std::string_view label) override;
  Result<std::vector<Monitor>> available_monitors() const override;
  void run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void request_exit(int code) override;
  bool exit_requested() const override { return exit_requested_; }
  Result<void> create_tray(TrayIcon icon) override;
  bool has_tray(std::string_view id) const override;
  Result<void> set_tray_menu(std::string_view id, TrayMenu menu) override;
  void notify(std::string title, std::string body) override;
  void open_file_dialog(std::string title, std::vector<FileFilter> filters, FileChosen done) override;
  void save_file_dialog(std::string title, std::string proposed_name, FileChosen done) override;
  LoginItem& login_item() override { return login_item_; }
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }
  int run(Hooks hooks) override;

  // Runs `work` on the main thread and waits for its result.
  template <class T>
  Result<T> on_main(std::function<Result<T>()> work) const {
    if (on_main_thread()) return work();
    if (loop_ended_) return std::unexpected(std::string("приложение завершается"));
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    const_cast<GtkShell*>(this)->run_on_main([promise, work = std::move(work)] { promise->set_value(work()); });
    return future.get();
  }

  const Hooks& hooks() const { return hooks_; }
  // The icon written for the tray, created on first use.
  std::string icon_file();
  void activate_tray_entry(const std::string& tray_id, const std::string& entry_id);

 private:
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  // The window whose view this is; none for a view that is not ours.
  const WebWindow* window_of(WebKitWebView* view) const;
  // Loads every window's page once its content filter is compiled
  // (gtk_page_guard.cpp).
  void load_pages();
  void compile_filter(FilterBuild* build);
  void compile_filter_in_temporary(FilterBuild* build, const std::string& reason);
  // The private folder (0700) that takes the filters when the cache cannot:
  // made when a filter needs it, removed once no filter is compiled in it
  // (each use is released once).
  Result<std::string> filter_temporary_dir();
  void release_filter_temporary_dir();
  void set_indicator_menu();

  AppContext context_;
  Hooks hooks_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  struct Tray {
    TrayIcon icon;
    AppIndicator* indicator = nullptr;
  };
  std::optional<Tray> tray_;
  std::string icon_file_;
  std::string filter_temporary_dir_;
  int filter_temporary_users_ = 0;
  std::string icon_png_;  // the application's icon at the size desktops show
  Notifier notifier_;
  XdgAutostart login_item_;
  // Expires with the shell: a callback that may come after it checks this.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // make_desktop_shortcuts() in gtk_shell.cpp.
  std::unique_ptr<GlobalShortcuts> shortcuts_;
};

}  // namespace talvane::shell::gtk
