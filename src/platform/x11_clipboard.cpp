#include "platform/x11_clipboard.h"

#include <thread>

#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvane {
namespace {

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer text) {
  gtk_selection_data_set_text(selection, static_cast<const gchar*>(text), -1);
}

void forget_text(GtkClipboard*, gpointer text) { g_free(text); }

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
  gchar* owned = g_strndup(text.data(), text.size());
  gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, count, provide_text, forget_text, owned);
  gtk_target_table_free(targets, count);
  if (!taken) {
    g_free(owned);
    return std::unexpected("gtk_clipboard_set_with_data: returned false");
  }
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
  return {};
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
