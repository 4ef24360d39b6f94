// A web-view window of the GTK back end, and the page side of the script
// bridge.
#include <memory>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/shell/bridge.h"
#include "platform/shell/gtk_internal.h"

namespace talvane::shell::gtk {
namespace {

// A page that keeps losing its web process is left alone after this many
// new loads.
constexpr int kMaxReloads = 5;

// Holds what the reload needs by itself: a reference to the view and a copy of the address, so the
// queued callback never reads the WebWindow, which may be gone by then.
struct PendingReload {
  WebKitWebView* view;
  std::string url;
};

// The flag is static, so the line appears once per process, however many transparent windows fall
// back.
void log_opaque_pill_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    log_line("pill", "нет композитного менеджера — прозрачное окно рисуется непрозрачным");
  });
}

// A JavaScript string's text as UTF-8, freed with the holder.
using PostedText = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;

// Borrows the bytes, so the view is good only while `text` lives. Empty text gives an empty view.
std::string_view view_of(const PostedText& text) {
  gsize size = 0;
  const void* data = g_bytes_get_data(text.get(), &size);
  return {static_cast<const char*>(data), size};
}

// The text a page posted. One longer than a message may be is refused
// before it is converted: its length in UTF-16 units, which its UTF-8 form
// never undercuts, costs nothing to ask.
Result<PostedText> posted_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::unexpected(std::string("сообщение страницы не читается"));
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  // Tests a lower bound only: ten Cyrillic letters count as 10 units here and become 20 bytes of
  // UTF-8. A text of exactly the limit passes.
  if (units > static_cast<double>(kMaxPageMessageBytes)) return std::unexpected(oversized_message_error());
  // Bytes carry their own length, so a zero character inside the text does not cut it short as it
  // would in a C string.
  return PostedText(jsc_value_to_string_as_bytes(value), &g_bytes_unref);
}

}  // namespace

// Builds the window without showing it or loading its page; show() and load_page() do that later.
// The order matters: the content manager gets its scripts before the view is created on it, and
// the visual for transparency is chosen while the window is still unrealized.
WebWindow::WebWindow(GtkShell& shell, WindowDefinition definition, WebKitWebContext* context,
                     WebKitWebView* related)
    : shell_(shell), definition_(std::move(definition)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, definition_.title.c_str());
  gtk_window_set_default_size(window, definition_.width, definition_.height);
  gtk_window_set_resizable(window, definition_.resizable);
  gtk_window_set_decorated(window, definition_.decorations);
  gtk_window_set_deletable(window, definition_.closable);
  gtk_window_set_keep_above(window, definition_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, definition_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, definition_.skip_taskbar);
  gtk_window_set_accept_focus(window, definition_.focusable);
  // Both flags must be set: a window defined with focus but not focusable appears without taking
  // the focus.
  gtk_window_set_focus_on_map(window, definition_.focusable && definition_.focus);
  if (!definition_.focusable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);

  // This reference is ours, apart from the one the view takes, so content_ outlives the widgets
  // and is released in the destructor.
  content_ = webkit_user_content_manager_new();
  add_bridge();
  // A related view takes its web context from the view it is related to.
  view_ = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 content_, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content_, nullptr));
  apply_web_view_settings(webkit_web_view_get_settings(view_), definition_.transparent);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // A window that cannot be resized takes the size its content asks for,
  // and a web view asks for none: the view asks for the defined size.
  if (!definition_.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(view_), definition_.width, definition_.height);
  if (definition_.transparent) apply_transparency();

  // The presses are recorded by on_button_press() because start_dragging() needs the last one.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebWindow::on_button_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebWindow::on_process_terminated), this);
  g_signal_connect(view_, "notify::is-loading", G_CALLBACK(&WebWindow::on_loading_changed), this);
  guard_navigation(view_, definition_.page);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  // Only the view is shown here. The window around it stays hidden until show(), which then needs
  // to show nothing but the window itself.
  gtk_widget_show(GTK_WIDGET(view_));
}

// Handles both ends of a window's life. If GTK has already destroyed it, on_destroy() has cleared
// window_ and only content_ is left to release. Otherwise the handlers go first, so that
// destroying the widget does not call back into an object that is being torn down.
WebWindow::~WebWindow() {
  // A waiting check holds a bare pointer to this object and must not fire after it.
  if (stop_check_) g_source_remove(stop_check_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

void WebWindow::apply_transparency() {
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  // Both are needed: a visual with an alpha channel, and a compositor that blends it with what
  // lies behind. Without either the window keeps its ordinary visual and stays opaque.
  if (visual && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window_, visual);
    // Stops GTK from painting the theme's background, which would otherwise lie behind the clear
    // page.
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else {
    log_opaque_pill_once();
  }
}

// The page's bridge in the top frame's main world, its courier and the
// message channel in a world of their own (bridge.h).
void WebWindow::add_bridge() {
  const std::string allow = std::string(kPageOrigin) + "/*";
  // The list ends with a null pointer and borrows the text of `allow`, which must therefore
  // outlive both script constructors.
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  // The manager keeps its own reference to the script, so ours is dropped at once; the courier
  // below is handled alike.
  webkit_user_script_unref(bridge);
  WebKitUserScript* courier = webkit_user_script_new_for_world(
      std::string(bridge_courier_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, courier);
  webkit_user_script_unref(courier);
  // The signal's detail must be the same channel name that is registered below. Connecting comes
  // first, so no message can arrive between the two steps without a handler.
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(&WebWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeChannel, kBridgeWorld);
}

// Starts the first load and does nothing once the window is destroyed. The filter is added before
// the load so that it already covers the first page.
void WebWindow::load_page(WebKitUserContentFilter* filter) {
  if (!view_) return;
  webkit_user_content_manager_add_filter(content_, filter);
  expect_page_load(view_);
  // Until this is set, on_loading_changed() ignores a view that is not loading, since no page was
  // asked for yet.
  page_requested_ = true;
  webkit_web_view_load_uri(view_, page_url(definition_.page).c_str());
}

// WebKit loads a view whose web process ended again only once the view is
// shown, and says so only for some of the reasons (a crash, the memory
// limit, our own request). A process ended at the request of WebKit's
// network process, which happens now and then during the first load on a
// busy machine, shows only as a load that stops without finishing. Both
// windows live hidden most of the time with pages that must run (the
// bridge, the pill's events), so the window loads its page again itself.
void WebWindow::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  // The reason only words the log line; whichever it is, the same reload follows, within the same
  // limit.
  window->reload_lost_page(reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "сбой"
                           : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "предел памяти"
                                                                                 : "по запросу");
}

// Catches loads that stop without finishing. A nonzero stop_check_ means a look is already queued,
// so repeated notices do not pile up.
void WebWindow::on_loading_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (!window->page_requested_ || window->page_finished_ || webkit_web_view_is_loading(view) || window->stop_check_)
    return;
  // A load that ends well says so right after this notice, in the same
  // turn of the loop: look once the loop comes back.
  window->stop_check_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* window = static_cast<WebWindow*>(self);
        // Cleared before anything else: returning G_SOURCE_REMOVE ends this source, and the
        // destructor must not remove an id that no longer exists. It also lets a later stop queue
        // a new look.
        window->stop_check_ = 0;
        // After a good load, WEBKIT_LOAD_FINISHED has set page_finished_ by now and nothing
        // happens. If the flag is still false and no newer load is running, the page was lost.
        if (window->view_ && !window->page_finished_ && !webkit_web_view_is_loading(window->view_))
          window->reload_lost_page("загрузка оборвалась");
        return G_SOURCE_REMOVE;
      },
      window);
}

// Both detectors end here and may report the same loss, so reload_pending_ lets only the first
// through until the next load starts. reloads_ counts over the window's life and a finished load
// does not lower it: losses one to five each start a reload, the sixth is only logged.
void WebWindow::reload_lost_page(const char* why) {
  if (!view_ || reload_pending_) return;
  if (reloads_ >= kMaxReloads) {
    logf("pages", "страница окна «{}» снова без процесса ({}), больше не загружаю", label(), why);
    return;
  }
  reload_pending_ = true;
  ++reloads_;
  logf("pages", "страница окна «{}» потеряла свой процесс ({}) — загружаю заново", label(), why);
  // From the loop: WebKit is still inside its bookkeeping of the ended process.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* reload = static_cast<PendingReload*>(data);
        expect_page_load(reload->view);
        webkit_web_view_load_uri(reload->view, reload->url.c_str());
        return G_SOURCE_REMOVE;
      },
      new PendingReload{WEBKIT_WEB_VIEW(g_object_ref(view_)), page_url(definition_.page)},
      [](gpointer data) {
        // GLib calls this when the source is removed, whether or not it ever ran, so the reference
        // and the struct are released in one place.
        auto* reload = static_cast<PendingReload*>(data);
        g_object_unref(reload->view);
        delete reload;
      });
}

// The outer rectangle with the window manager's frame, in GTK's application pixels; callers
// multiply by scale(). Empty while the window is hidden, unrealized or destroyed, and callers then
// fall back to what GTK remembers.
std::optional<GdkRectangle> WebWindow::visible_frame() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk || !gtk_widget_get_visible(window_)) return std::nullopt;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return frame;
}

// Never zero, so callers may divide by it; a destroyed window answers 1.
int WebWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

// TRUE stops the close and keeps the window. With no hook, or one that returns false, GTK goes on
// to destroy it, which leads to on_destroy().
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  const auto& hook = window->shell_.hooks().close_requested;
  return hook && hook(*window) ? TRUE : FALSE;
}

// The widgets go but the WebWindow stays. From here the null pointers make calls such as show()
// return an error and scripts be dropped.
void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
}

// Keeps the per-page state in step with WebKit: a start resets it, a commit records the address
// that accepts_messages() judges by, and a finish tells the stop check that the load ended well.
void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  const auto& hook = window->shell_.hooks().page_load;
  if (event == WEBKIT_LOAD_STARTED) {
    // A new page: what was queued for the old one is dropped. Scripts queued
    // before the first page had its bridge stay for it.
    if (window->bridge_ready_) window->waiting_scripts_.clear();
    // From here run_script() queues again, until the new page's bridge reports itself in
    // on_message().
    window->bridge_ready_ = false;
    window->page_finished_ = false;
    // The awaited load has begun, so a further loss may ask for another one.
    window->reload_pending_ = false;
    if (hook) hook(*window, PageLoad::Started);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = window->view_ ? webkit_web_view_get_uri(window->view_) : nullptr;
    // Copied, because the string belongs to the view and changes with its next load.
    window->committed_uri_ = uri ? uri : "";
    window->refusal_logged_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window->page_finished_ = true;
    if (hook) hook(*window, PageLoad::Finished);
  }
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  // GDK reports a double click as an extra event of another type, which is skipped here. Returning
  // FALSE lets the page receive the press as well.
  if (event->type == GDK_BUTTON_PRESS)
    window->last_press_ = Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                event->time};
  return FALSE;
}

// Answers one message from the page, at once or later. Returning TRUE tells WebKit that the reply
// is being taken care of. The references taken on the context and the reply are released only when
// an answer is delivered, so refused messages must go through the responder too.
gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The responder captures the shell and not the window, so a late answer does not depend on the
  // window still being there.
  GtkShell* shell = &window->shell_;
  Responder respond = [shell, js, reply, answered](Reply result) {
    // Copies of the responder share this flag: the first answer wins, and a second would use
    // references already released.
    if (answered->exchange(true)) return;
    std::string encoded = encode_reply(result);
    auto deliver = [js, reply, encoded] {
      JSCValue* text = jsc_value_new_string(js, encoded.c_str());
      webkit_script_message_reply_return_value(reply, text);
      g_object_unref(text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // The answer may come from any thread, but JavaScript values and the reply are touched only on
    // the main one.
    if (shell->on_main_thread()) deliver(); else shell->run_on_main(deliver);
  };

  auto text = posted_text(value);
  if (!text) {
    respond(std::unexpected(text.error()));
    return TRUE;
  }
  const CallSite site{*shell, *window, window->accepts_messages(), shell->hooks()};
  // The view points into `text`, which ends with this function.
  take_page_message(site, view_of(*text), [window] {
    // The flag goes first, otherwise run_script() would put each script straight back into the
    // queue.
    window->bridge_ready_ = true;
    for (auto& script : window->waiting_scripts_.take()) window->run_script(std::move(script));
  }, std::move(respond));
  return TRUE;
}

// Judges by the committed address and not by anything in the message. The refusal is logged once
// per committed page, though each message is refused.
bool WebWindow::accepts_messages() {
  if (is_page_address(committed_uri_, definition_.page)) return true;
  if (!refusal_logged_) {
    refusal_logged_ = true;
    logf("bridge", "окно «{}»: сообщение страницы {} отклонено — это не страница приложения", definition_.label,
         committed_uri_.empty() ? std::string("без адреса") : committed_uri_);
  }
  return false;
}

// Must run on the main thread; post_script() sees to that. Scripts for a destroyed view are
// dropped, and those that come before the bridge is ready wait. An empty event name marks a plain
// script, which is queued differently from an event.
void WebWindow::run_script(std::string script, std::string event) {
  if (!view_) return;
  if (!bridge_ready_) {
    if (event.empty()) waiting_scripts_.add_script(std::move(script));
    else waiting_scripts_.add_event(event, std::move(script));
    return;
  }
  // No callback is given, so neither a result nor a script error comes back.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

Result<void> WebWindow::show() {
  return shell_.on_main<void>([this]() -> Result<void> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    gtk_widget_show(window_);
    // Once shown, the window has a place even if nobody set one, so outer_position() may answer.
    placed_ = true;
    return {};
  });
}

Result<void> WebWindow::hide() {
  return shell_.on_main<void>([this]() -> Result<void> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    gtk_widget_hide(window_);
    return {};
  });
}

Result<void> WebWindow::set_focus() {
  return shell_.on_main<void>([this]() -> Result<void> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    // For a window that cannot take the focus this is a success that does nothing.
    if (definition_.focusable) gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Result<bool> WebWindow::is_visible() const {
  // A destroyed window counts as not visible instead of being an error.
  return shell_.on_main<bool>([this]() -> Result<bool> { return window_ && gtk_widget_get_visible(window_); });
}

Result<void> WebWindow::set_position(Position position) {
  return shell_.on_main<void>([this, position]() -> Result<void> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    // Positions come in device pixels while GTK moves in application pixels. At scale 2, x = 301
    // becomes 150, which reads back as 300.
    int s = scale();
    gtk_window_move(GTK_WINDOW(window_), position.x / s, position.y / s);
    placed_ = true;
    return {};
  });
}

Result<void> WebWindow::set_size(Size inner_size) {
  return shell_.on_main<void>([this, inner_size]() -> Result<void> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    int s = scale();
    // GTK needs at least one pixel each way: a width of 1 at scale 2 divides to 0 and is raised to
    // 1.
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, inner_size.width / s), std::max(1, inner_size.height / s));
    return {};
  });
}

Result<Position> WebWindow::outer_position() const {
  return shell_.on_main<Position>([this]() -> Result<Position> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    if (!placed_) return std::unexpected(std::string("окно ещё не размещено"));
    int s = scale();
    // The real frame is preferred; a hidden window gives the position GTK remembers.
    if (auto frame = visible_frame()) return Position{frame->x * s, frame->y * s};
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return Position{x * s, y * s};
  });
}

Result<Size> WebWindow::outer_size() const {
  return shell_.on_main<Size>([this]() -> Result<Size> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    int s = scale();
    // The fallback for a hidden window leaves out the window manager's decorations, so it can be
    // smaller than the size reported once it is visible.
    if (auto frame = visible_frame()) return Size{frame->width * s, frame->height * s};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return Size{width * s, height * s};
  });
}

Result<std::optional<Monitor>> WebWindow::current_monitor() const {
  return shell_.on_main<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    // A window that was never shown has no GdkWindow yet; realizing creates one without showing
    // it.
    gtk_widget_realize(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkDisplay* display = gdk ? gdk_window_get_display(gdk) : nullptr;
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    // Not knowing the monitor is an empty answer, not an error.
    if (!monitor) return std::optional<Monitor>{};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's own factor is used, not the window's: 1920 by 1080 application pixels at
    // factor 2 are reported as 3840 by 2160 with scale 2.0.
    int s = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return std::optional<Monitor>(Monitor{model ? model : "", {area.x * s, area.y * s},
                                          {area.width * s, area.height * s}, static_cast<double>(s)});
  });
}

Result<void> WebWindow::start_dragging() {
  return shell_.on_main<void>([this]() -> Result<void> {
    if (!window_) return std::unexpected(std::string("окно закрыто"));
    if (!last_press_) return std::unexpected(std::string("нет нажатия кнопки мыши на окне"));
    // The window manager takes over the drag from the press that began it, so it needs that
    // press's button, root position and time.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button), last_press_->root_x,
                               last_press_->root_y, last_press_->time);
    placed_ = true;
    return {};
  });
}

// Success means only that the script was handed on: it may still wait for the main thread or the
// bridge, or be dropped with the view.
Result<void> WebWindow::eval(std::string_view script) {
  post_script(std::string(script));
  return {};
}

Result<void> WebWindow::emit(std::string_view event, std::string_view payload) {
  // The name goes along so that, while the bridge is not ready, the script is queued as an event.
  post_script(event_delivery_script(event, payload), std::string(event));
  return {};
}

void WebWindow::post_script(std::string script, std::string event) {
  if (shell_.on_main_thread()) {
    run_script(std::move(script), std::move(event));
  } else {
    // The strings are owned by the queued work, since the caller's views may be gone when it runs.
    // The window is captured as a bare pointer and has to live until then.
    shell_.run_on_main([this, script = std::move(script), event = std::move(event)]() mutable {
      run_script(std::move(script), std::move(event));
    });
  }
}

}  // namespace talvane::shell::gtk
