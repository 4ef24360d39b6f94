/*
 * Builds the web context, serves the pages to its views and runs the GTK loop until an exit is
 * requested. make_gtk_shell opens the display before it constructs the shell, whose constructor
 * already needs it for the icon and the key grabs; run() then creates the windows, starts
 * compiling their filters, calls the setup hook and enters the loop. The window list has no lock
 * and belongs to the main thread, so work from other threads goes through post_to_main_loop:
 * emit_all queues and returns, while emit_to and available_monitors wait for the result through
 * on_main.
 */
#include "platform/shell/gtk_shell.h"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/fs.h"
#include "platform/shell/gtk_internal.h"
#include "platform/shell/page_policy.h"
#include "platform/x11_shortcuts.h"

namespace talvane::shell {
namespace gtk {
namespace {

// Global shortcuts when the key-grab connection could not be opened: every
// registration fails with that reason.
class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
  std::expected<void, std::string> register_shortcut(const Shortcut&, Handler) override {
    return std::unexpected(reason_);
  }
  std::expected<void, std::string> unregister(const Shortcut& shortcut) override {
    return std::unexpected(fmt::format("сочетание {} не зарегистрировано", shortcut.text()));
  }
  // Succeeds because nothing can have been registered here, so clearing everything is already
  // done.
  std::expected<void, std::string> unregister_all() override { return {}; }
  bool is_registered(const Shortcut&) const override { return false; }

 private:
  std::string reason_;
};

// The desktop's global shortcuts: key grabs on the root window of GTK's
// display, their handlers run on the main thread.
std::unique_ptr<GlobalShortcuts> make_desktop_shortcuts(GtkShell& shell) {
  GdkDisplay* display = gdk_display_get_default();
  const char* name = display ? gdk_display_get_name(display) : nullptr;
  // The callback holds the shell by reference and only queues the work, so a handler runs in a
  // later turn of the main loop, not inside the key-grab code.
  auto grabs = X11Shortcuts::open([&shell](std::function<void()> work) { shell.run_on_main(std::move(work)); }, name);
  if (grabs) return std::move(*grabs);
  logf("hotkey", "глобальные клавиши недоступны: {}", grabs.error());
  return std::make_unique<UnavailableShortcuts>(grabs.error());
}

std::filesystem::path self_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the bare program name is left to be looked up by whoever runs
  // it.
  return ec ? std::filesystem::path("talvane") : exe;
}

// The application's image is drawn large; the window manager's icon list,
// the tray and the notifications each keep what they are given, decoded
// (4 MiB at 1024 pixels), and none shows it larger than this.
constexpr int kIconSize = 256;

// Runs once the loader knows the image's size but before it has the pixels, so a large image is
// decoded straight to the small size. 1024x512 becomes 256x128; 2000x3 would give 256x0, so each
// side is held to at least 1. Smaller images are not enlarged.
void fit_icon(GdkPixbufLoader* loader, int width, int height, gpointer) {
  const int longest = std::max(width, height);
  if (longest > kIconSize)
    gdk_pixbuf_loader_set_size(loader, std::max(1, width * kIconSize / longest),
                               std::max(1, height * kIconSize / longest));
}

// The icon as PNG at most kIconSize pixels wide and high, set as every
// window's default icon. The image as given when it cannot be decoded.
std::string prepare_icon(std::string_view png) {
  if (png.empty()) return {};
  std::string fitted(png);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(fit_icon), nullptr);
  // The close must come before the pixbuf is used: it ends the decoding and reports a truncated
  // image as a failure.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader; GTK takes its own reference for the default icon, so
    // dropping the loader below leaves that icon intact.
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
      gtk_window_set_default_icon(icon);
      gchar* bytes = nullptr;
      gsize size = 0;
      if (gdk_pixbuf_save_to_buffer(icon, &bytes, &size, "png", nullptr, nullptr)) fitted.assign(bytes, size);
      g_free(bytes);
    }
  }
  g_object_unref(loader);
  return fitted;
}

}  // namespace

// The members are initialised in the order of their declaration, which puts the shortcuts last.
// The thread that constructs the shell becomes the main thread, against which on_main compares its
// caller.
GtkShell::GtkShell(AppContext context)
    : context_(std::move(context)),
      main_thread_(std::this_thread::get_id()),
      login_item_(self_executable()),
      shortcuts_(make_desktop_shortcuts(*this)) {
  icon_png_ = prepare_icon(context_.default_window_icon);

  // One persistent data store for both views: local storage is shared by
  // the two pages and survives restarts.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context_.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context_.identifier;
  web_context_ = new_web_context(data_dir, cache_dir);
  // Registered before run() creates a view, so the first page load already finds its handler.
  // WebKit gets a plain pointer to the shell and does not own it.
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(), &GtkShell::serve_page,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Secure lets the pages count as a secure context; CORS-enabled lets requests to this scheme
  // take part in cross-origin checks instead of being refused for their scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
}

GtkShell::~GtkShell() {
  // The windows go first, while the context their views were made with and the other members they
  // reach through the shell still exist.
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
  // A filter still being compiled into the private folder.
  std::error_code ec;
  // The callback of such a compilation finds alive_ expired and returns before it releases the
  // folder, so the removal falls to this place.
  if (!filter_temporary_dir_.empty()) std::filesystem::remove_all(filter_temporary_dir_, ec);
}

void GtkShell::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  // An address of another origin is treated like an unknown path: both leave the file empty and
  // end in the not-found error.
  if (uri && path && is_own_origin(uri)) file = shell->context_.pages.find(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "нет страницы %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Every answer carries the policy of the window that asked; a view that
  // is none of ours gets the narrowest one.
  const WebWindow* window = shell->window_of(webkit_uri_scheme_request_get_web_view(request));
  const std::string content_type = content_type_for(file->path);
  const std::string policy = content_security_policy(window ? window->definition().access : PageAccess{},
                                                     content_type == "text/html" ? file->bytes : std::string_view());
  // The stream reads the bytes in place, without a copy or a free function, so they must stay
  // valid until WebKit has read the answer.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(), file->bytes.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, file->bytes.size());
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The null check keeps a request without a view from matching a window whose own view pointer is
// null.
const WebWindow* GtkShell::window_of(WebKitWebView* view) const {
  for (const auto& window : windows_)
    if (view && window->view() == view) return window.get();
  return nullptr;
}

std::expected<void, std::string> GtkShell::emit_all(std::string_view event, std::string_view payload) {
  // The text is copied because the caller's views may be gone when the work runs. It is queued
  // even on the main thread, so the success returned below says nothing about delivery.
  run_on_main([this, event = std::string(event), payload = std::string(payload)] {
    for (auto& window : windows_)
      if (!window->destroyed()) (void)window->emit(event, payload);
  });
  return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  return on_main<void>([this, label = std::string(label), event = std::string(event),
                        payload = std::string(payload)]() -> Result<void> {
    auto* target = get_window(label);
    if (!target) return std::unexpected(fmt::format("окно «{}» не найдено", label));
    return target->emit(event, payload);
  });
}

// A destroyed window stays in the list but is no longer found by its label. The pointer stays
// valid until the shell is destroyed, as the list only grows in run() and is cleared in the
// destructor.
Window* GtkShell::get_window(std::string_view label) {
  for (auto& window : windows_)
    if (window->label() == label && !window->destroyed()) return window.get();
  return nullptr;
}

Result<std::vector<Monitor>> GtkShell::available_monitors() const {
  return on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(std::string("нет дисплея"));
    std::vector<Monitor> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      int scale = gdk_monitor_get_scale_factor(monitor);
      const char* model = gdk_monitor_get_model(monitor);
      // GDK reports logical pixels and callers get physical ones: a 1920x1080 area at x 1920 with
      // scale 2 becomes 3840x2160 at x 3840.
      monitors.push_back(Monitor{model ? model : "", {area.x * scale, area.y * scale},
                                 {area.width * scale, area.height * scale}, static_cast<double>(scale)});
    }
    return monitors;
  });
}

void GtkShell::run_on_main(std::function<void()> work) { post_to_main_loop(std::move(work)); }

void GtkShell::request_exit(int code) {
  // The first request wins; later calls return here and their exit codes are dropped.
  if (exit_requested_.exchange(true)) return;
  exit_code_ = code;
  run_on_main([this] {
    // gtk_main_quit needs a running loop. A request made during setup is caught by the check in
    // run(), which then skips the loop.
    if (loop_running_) gtk_main_quit();
  });
}

int GtkShell::run(Hooks hooks) {
  // Stored before the windows are made, because they reach the hooks through the shell.
  hooks_ = std::move(hooks);
  // Every view after the first is related to it, so the two pages share one
  // web process instead of paying for one each.
  for (const auto& definition : context_.windows) {
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
    windows_.push_back(std::make_unique<WebWindow>(*this, definition, web_context_, related));
  }
  // Needs the complete window list. Compiling is asynchronous and its callback comes from the main
  // loop, so a page normally loads only after setup has returned.
  load_pages();
  if (hooks_.setup) {
    // A failed setup ends the run here, before the loop and without calling the exit hook.
    if (auto ready = hooks_.setup(); !ready) return 101;
  }
  if (!exit_requested_) {
    // Set before gtk_main so that a quit already queued by another thread sees the loop as running
    // once it is dispatched.
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  // From here on_main refuses other threads instead of letting them wait for a loop that has
  // stopped. It precedes the exit hook, so this already holds while the hook runs.
  loop_ended_ = true;
  if (hooks_.exit) hooks_.exit(exit_code_);
  return exit_code_;
}

std::string GtkShell::icon_file() {
  if (!icon_file_.empty()) return icon_file_;
  auto dir = std::filesystem::path(g_get_user_cache_dir()) / context_.identifier / "icons";
  auto path = dir / "talvane-tray.png";
  auto current = fs::read_file(path);
  // The file is rewritten only when it is missing or differs from the current icon. A failed write
  // is ignored: the path is remembered and returned either way.
  if (!current || *current != icon_png_) {
    if (fs::create_dirs(dir)) (void)fs::replace_file(path, icon_png_, {.mode = 0644});
  }
  icon_file_ = path.string();
  return icon_file_;
}

}  // namespace gtk

void post_to_main_loop(std::function<void()> work) {
  // The C callback carries a single pointer, so the function moves to the heap. The destroy notify
  // frees it after the run, and also if the source is removed without running.
  auto* boxed = new std::function<void()>(std::move(work));
  // Default priority instead of the lower idle one, so that steady event traffic and redraws do
  // not hold the work back.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<std::unique_ptr<Shell>> make_gtk_shell(AppContext context) {
  // GDK heeds this only before the display is opened. The key grabs need X11, so under a Wayland
  // session the program goes through its X server.
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets an error.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("не удалось открыть дисплей"));
  return std::unique_ptr<Shell>(std::make_unique<gtk::GtkShell>(std::move(context)));
}

}  // namespace talvane::shell
