// The GTK back end's desktop services: the tray indicator, notifications
// and file dialogs.
#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include "lib/log.h"
#include "platform/shell/gtk_internal.h"

namespace talvane::shell::gtk {
namespace {

// What one menu item needs to report its click. It holds copies of the ids, because the icon's
// menu can be replaced while the old widgets still exist.
struct MenuActivation {
  GtkShell* shell;
  std::string tray_id;
  std::string entry_id;
};

// The menu may be replaced by the handler: it runs after the signal.
void on_menu_item_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<MenuActivation*>(data);
  GtkShell* shell = a->shell;
  // The ids are copied once more into the task: the activation is freed along with its menu item,
  // which may be gone by the time the task runs.
  shell->run_on_main([shell, tray_id = a->tray_id, entry_id = a->entry_id] {
    shell->activate_tray_entry(tray_id, entry_id);
  });
}

// Runs when the signal connection goes away, normally with the menu item, so each activation is
// freed once and needs no other owner.
void free_menu_activation(gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); }

// The indicator gives no click event; a plain click opens the menu, and the
// middle (secondary) click activates the settings entry.
GtkWidget* build_menu(GtkShell& shell, const TrayIcon& icon, GtkWidget** settings_item) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : icon.menu) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayMenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        // Must stay ahead of the signal connection: switching a check item on emits "activate", so
        // a checked entry would otherwise report a click each time the menu is built.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case TrayMenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    if (entry.kind != TrayMenuEntry::Kind::Separator) {
      auto* activation = new MenuActivation{&shell, icon.id, entry.id};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item_activate), activation,
                            free_menu_activation, GConnectFlags(0));
    }
    // Stays null in the caller when no entry has this id; if several have it, the last one wins.
    if (entry.id == "settings") *settings_item = item;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

void GtkShell::activate_tray_entry(const std::string& tray_id, const std::string& entry_id) {
  // The task runs later than the click, so the icon is looked up again by its id.
  if (!tray_ || tray_->icon.id != tray_id || !tray_->icon.on_menu) return;
  // The copy keeps the callable alive during the call even if the handler changes the tray.
  auto handler = tray_->icon.on_menu;
  handler(entry_id);
}

Result<void> GtkShell::create_tray(TrayIcon icon) {
  return on_main<void>([this, icon = std::move(icon)]() mutable -> Result<void> {
    // The shell holds one icon at a time, so a second one is refused even under another id.
    if (tray_) return std::unexpected(fmt::format("значок {} уже создан", tray_->icon.id));
    std::filesystem::path file = icon_file();
    // The indicator finds its picture by name within a theme directory: for /a/b/icon.png the name
    // is "icon" and the search path, set below, is /a/b.
    AppIndicator* indicator = app_indicator_new(("talvane-" + icon.id).c_str(), file.stem().c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return std::unexpected(std::string("значок в трее не создан"));
    app_indicator_set_icon_theme_path(indicator, file.parent_path().c_str());
    app_indicator_set_icon_full(indicator, file.stem().c_str(), icon.tooltip.c_str());
    app_indicator_set_title(indicator, icon.tooltip.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The icon is moved only after its id and tooltip have been used above, and before
    // set_indicator_menu, which reads it from tray_.
    tray_ = Tray{std::move(icon), indicator};
    set_indicator_menu();
    return {};
  });
}

// Requires tray_ to be set and runs on the main thread. It builds a whole new menu from the stored
// entries, so a changed text or check mark needs no update of existing widgets.
void GtkShell::set_indicator_menu() {
  GtkWidget* settings_item = nullptr;
  GtkWidget* menu = build_menu(*this, tray_->icon, &settings_item);
  app_indicator_set_menu(tray_->indicator, GTK_MENU(menu));
  // The target must be an item of the menu just set, so it is renewed with each menu.
  if (settings_item) app_indicator_set_secondary_activate_target(tray_->indicator, settings_item);
}

bool GtkShell::has_tray(std::string_view id) const {
  // An error from on_main counts as no tray.
  return on_main<bool>([this, id = std::string(id)]() -> Result<bool> { return tray_ && tray_->icon.id == id; })
      .value_or(false);
}

Result<void> GtkShell::set_tray_menu(std::string_view id, TrayMenu menu) {
  return on_main<void>([this, id = std::string(id), menu = std::move(menu)]() mutable -> Result<void> {
    if (!tray_ || tray_->icon.id != id) return std::unexpected(fmt::format("значок {} не найден", id));
    tray_->icon.menu = std::move(menu);
    set_indicator_menu();
    return {};
  });
}

void GtkShell::notify(std::string title, std::string body) { notifier_.send(std::move(title), std::move(body), icon_file()); }

Notifier::~Notifier() {
  {
    // Setting the flag under the lock keeps the loop from missing it between testing its condition
    // and going to sleep.
    std::lock_guard guard(queue_->lock);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  // The thread may sit in a D-Bus call that does not return soon; it owns
  // its share of the queue and ends on its own.
  if (thread_.joinable()) thread_.detach();
}

void Notifier::send(std::string title, std::string body, std::string icon_path) {
  std::lock_guard guard(queue_->lock);
  queue_->items.push_back({std::move(title), std::move(body), std::move(icon_path)});
  // The thread starts with the first notification. The check is made under the lock, so two
  // senders cannot both start one.
  if (!thread_.joinable()) thread_ = std::thread(&Notifier::loop, queue_);
  queue_->wake.notify_one();
}

// Takes the queue by shared_ptr and nothing of the Notifier, since the detached thread may outlive
// it.
void Notifier::loop(std::shared_ptr<Queue> queue) {
  // Linux allows 15 characters for a thread name; this one has 13.
  pthread_setname_np(pthread_self(), "notifications");
  for (;;) {
    std::array<std::string, 3> next;
    {
      std::unique_lock guard(queue->lock);
      queue->wake.wait(guard, [&] { return queue->stopping || !queue->items.empty(); });
      // Stopping comes before the remaining items, which are discarded unseen.
      if (queue->stopping) return;
      // The item is taken out under the lock but shown after its release, so a slow notification
      // service does not block send.
      next = std::move(queue->items.front());
      queue->items.pop_front();
    }
    // Initialisation is tried again for each item until it succeeds; an item that meets a failure
    // is dropped, not queued again.
    if (!notify_is_initted() && !notify_init("Talvane")) {
      log_line("notify", "служба уведомлений недоступна");
      continue;
    }
    NotifyNotification* note = notify_notification_new(next[0].c_str(), next[1].c_str(), next[2].c_str());
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
      logf("notify", "уведомление не показано: {}", error ? error->message : "неизвестная ошибка");
      if (error) g_error_free(error);
    }
    g_object_unref(note);
  }
}

namespace {

// Carries the callback from run_file_chooser to the response handler, which owns and frees it.
struct DialogRequest {
  FileChosen done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership, so the request is freed on every path; the handler must therefore run only
  // once for each dialog.
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The result is null when the choice has no local path; `chosen` then stays empty, as it does
    // after a cancel.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  // Releases the reference that run_file_chooser got on creation. The file name has to be read
  // before this.
  g_object_unref(dialog);
  request->done(std::move(chosen));
}

void run_file_chooser(GtkFileChooserAction action, const std::string& title, const std::vector<FileFilter>& filters,
                      const std::string& proposed_name, FileChosen done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, action, action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Сохранить" : "Открыть", "Отмена");
  for (const auto& filter : filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // The extension is given without its dot: "png" becomes the pattern "*.png".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed_name.c_str());
  }
  auto* request = new DialogRequest{std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), request);
  // Returns without waiting for the user; the native dialog object stays alive through the
  // reference dropped in on_dialog_response.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkShell::open_file_dialog(std::string title, std::vector<FileFilter> filters, FileChosen done) {
  // The lambda owns its strings and callback, because the caller may have returned before it runs;
  // it is mutable so that `done` can be moved on.
  run_on_main([title = std::move(title), filters = std::move(filters), done = std::move(done)]() mutable {
    run_file_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, {}, std::move(done));
  });
}

void GtkShell::save_file_dialog(std::string title, std::string proposed_name, FileChosen done) {
  run_on_main([title = std::move(title), proposed_name = std::move(proposed_name), done = std::move(done)]() mutable {
    run_file_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, {}, proposed_name, std::move(done));
  });
}

}  // namespace talvane::shell::gtk
