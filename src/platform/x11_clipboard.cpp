#include "platform/x11_clipboard.h"

#include <thread>

#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvane {
namespace {

// The text we offer on the CLIPBOARD; GTK owns it until it calls
// forget_text. Touched on the main thread only.
struct Offer {
  std::string text;
  bool fetched = false;
};
Offer* g_current_offer = nullptr;

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  gtk_selection_data_set_text(selection, offer->text.data(), static_cast<gint>(offer->text.size()));
  offer->fetched = true;
}

void forget_text(GtkClipboard*, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  if (g_current_offer == offer) g_current_offer = nullptr;
  delete offer;
}

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

void drop_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::expected<void, std::string> GtkClipboardText::set_text(std::string_view text) {
  // GTK is used from the thread of its main loop only.
  if (!g_main_context_is_owner(g_main_context_default()))
    return std::unexpected("буфер обмена доступен только из главного потока");
  GdkDisplay* display = gdk_display_get_default();
  GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clipboard) return std::unexpected("нет буфера обмена: GTK не подключён к дисплею");

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* offer = new Offer{std::string(text), false};
  // Setting new data makes GTK forget the previous offer first.
  gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, count, provide_text, forget_text, offer);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete offer;
    return std::unexpected("gtk_clipboard_set_with_data: returned false");
  }
  g_current_offer = offer;
  // A clipboard manager is given the text when the program quits (GTK stores
  // it as its main loop ends). Storing it now would run a nested main loop
  // of up to ten seconds inside the delivery.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

bool GtkClipboardText::text_was_fetched() const { return !g_current_offer || g_current_offer->fetched; }

void run_on_gtk_main_after(std::chrono::milliseconds pause, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pause.count()), run_once,
                     new std::function<void()>(std::move(work)), drop_work);
}

std::expected<void, std::string> XTestPasteKeystroke::post() {
  Display* display = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
  if (!display) return std::unexpected("нет связи с X-сервером для нажатия Control+V");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected("X-сервер не умеет XTest: нажать Control+V нельзя");
  }
  KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  KeyCode v = XKeysymToKeycode(display, XK_v);
  if (control == 0 || v == 0) {
    XCloseDisplay(display);
    return std::unexpected("на клавиатуре X-сервера нет клавиш Control и V");
  }
  // No modifier state is set on the events: V goes down while Control is down.
  const struct {
    KeyCode key;
    Bool down;
  } steps[] = {{control, True}, {v, True}, {v, False}, {control, False}};
  for (const auto& step : steps) {
    std::this_thread::sleep_for(kPauseBeforeEachEvent);
    if (!XTestFakeKeyEvent(display, step.key, step.down, CurrentTime)) {
      XTestFakeKeyEvent(display, control, False, CurrentTime);  // never leave Control held
      XCloseDisplay(display);
      return std::unexpected("XTest не принял событие клавиши");
    }
    XFlush(display);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return {};
}

}  // namespace talvane
