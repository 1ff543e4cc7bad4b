// vostal-e2e-clipboard: prints the text of the X clipboard (CLIPBOARD), as another program pasting
// it would get it; the owner (the program under test) is asked for it over the X server.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "vostal-e2e-clipboard: no display\n");
    return 1;
  }
  g_autofree gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) {
    std::fprintf(stderr, "vostal-e2e-clipboard: the clipboard holds no text\n");
    return 1;
  }
  std::fputs(text, stdout);
  return 0;
}
