// A focused text client for the dictation's end-to-end test: one GTK entry
// in a window titled "talvane-text-entry". Prints "text: <contents>" on
// every change, one line each; ends after 600 s on its own.
#include <cstdio>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "talvane-text-entry");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     std::printf("text: %s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_timeout_add_seconds(600, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
