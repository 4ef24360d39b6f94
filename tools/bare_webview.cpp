// The bare WebKitGTK application for tools/app_memory.sh: what GTK 3 and
// WebKitGTK cost before any page of ours, so the application's idle memory
// can be read against it. Two windows of the application's sizes in one web
// context, as the application has them: a 760x720 window shown with a tiny
// page, and a 400x96 transparent undecorated one with a tiny page, loaded
// and hidden. WebKit's own defaults, or, with --tuned, the settings the
// application gives its views (one software-drawn opaque view, the
// transparent one composited on demand, the document-viewer cache model).
// Prints "[bare-ready]" once both pages have loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

int loaded = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (++loaded == 2) {
    std::printf("[bare-ready]\n");
    std::fflush(stdout);
  }
}

GtkWidget* add_view(GtkWidget* window, WebKitWebView* related, bool transparent, bool tuned, const char* html) {
  GtkWidget* view = related ? webkit_web_view_new_with_related_view(related) : webkit_web_view_new();
  if (tuned)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "file:///");
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tuned = argc > 1 && std::strcmp(argv[1], "--tuned") == 0;
  gtk_init(&argc, &argv);
  if (tuned) webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(main_window), 760, 720);
  GtkWidget* main_view = add_view(main_window, nullptr, false, tuned, "<!doctype html><p>settings</p>");
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* pill = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(pill), 400, 96);
  gtk_window_set_decorated(GTK_WINDOW(pill), FALSE);
  GdkScreen* screen = gtk_widget_get_screen(pill);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(pill, visual);
    gtk_widget_set_app_paintable(pill, TRUE);
  }
  add_view(pill, WEBKIT_WEB_VIEW(main_view), true, tuned,
           "<!doctype html><body style='background:transparent'><div style='border-radius:48px;"
           "background:#222;height:80px'></div></body>");
  gtk_widget_realize(pill);

  gtk_widget_show_all(main_window);
  gtk_main();
  return 0;
}
