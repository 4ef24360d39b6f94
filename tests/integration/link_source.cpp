// A drag source for the drop tests: a window titled "talvane-link-source"
// at the screen's top-left corner, 200 × 100, whose whole area drags the
// address given as the first argument (as a URI list, a Netscape URL and
// plain text).
#include <gtk/gtk.h>

namespace {

const char* g_address = "";

void give_address(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint kind, guint, gpointer) {
  if (kind == 0) {
    const gchar* uris[] = {g_address, nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  } else {
    gtk_selection_data_set_text(data, g_address, -1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  g_address = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "talvane-link-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("link"));
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                              {const_cast<gchar*>("_NETSCAPE_URL"), 0, 1},
                              {const_cast<gchar*>("text/plain"), 0, 2}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 3, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(give_address), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
