// vostal-e2e-screenshot <pid> <file.png>: saves what the X server shows of the mapped top-level
// window of that process (found by _NET_WM_PID), or of the whole screen when it has none.
// WebKitWebDriver's own screenshot command does not answer under Xvfb, so the suite takes them here.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>

namespace {

long window_pid(Display* display, Window window) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
          Success &&
      data != nullptr && count == 1 && format == 32) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vostal-e2e-screenshot <pid> <file.png>\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "vostal-e2e-screenshot: no display\n");
    return 1;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  GdkWindow* root = gdk_get_default_root_window();
  Display* display = GDK_WINDOW_XDISPLAY(root);
  int x = 0;
  int y = 0;
  int width = gdk_window_get_width(root);
  int height = gdk_window_get_height(root);

  Window root_id = GDK_WINDOW_XID(root);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root_id, &root_id, &parent, &children, &count) != 0) {
    // The topmost mapped window of the process: the last one in stacking order.
    for (unsigned int i = count; i-- > 0;) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (window_pid(display, children[i]) != pid) continue;
      x = attributes.x;
      y = attributes.y;
      width = attributes.width;
      height = attributes.height;
      break;
    }
    if (children != nullptr) XFree(children);
  }
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (picture == nullptr || !gdk_pixbuf_save(picture, argv[2], "png", nullptr, nullptr)) {
    std::fprintf(stderr, "vostal-e2e-screenshot: the picture could not be taken or saved\n");
    return 1;
  }
  g_object_unref(picture);
  return 0;
}
