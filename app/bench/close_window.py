#!/usr/bin/env python3
"""close_window.py <pid>: asks every top-level window of that process to close, as a window
manager's close button does (WM_DELETE_WINDOW). The program hides its window then and keeps
running in the tray. Xvfb runs no window manager, so the idle-cost benchmark sends it itself.
Prints how many windows were asked; exits 1 when the process has none."""
import ctypes
import sys

X = ctypes.CDLL("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
X.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
X.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
X.XFree.argtypes = [ctypes.c_void_p]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]

XA_CARDINAL = 6
CLIENT_MESSAGE = 33


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def window_pid(display, window, pid_atom):
    kind = ctypes.c_ulong()
    form = ctypes.c_int()
    count = ctypes.c_ulong()
    left = ctypes.c_ulong()
    data = ctypes.c_void_p()
    got = X.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, XA_CARDINAL, ctypes.byref(kind),
                               ctypes.byref(form), ctypes.byref(count), ctypes.byref(left), ctypes.byref(data))
    pid = -1
    if got == 0 and data.value and count.value == 1 and form.value == 32:
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
    if data.value:
        X.XFree(data)
    return pid


def main():
    pid = int(sys.argv[1])
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("close_window: no display")
    root = X.XDefaultRootWindow(display)
    pid_atom = X.XInternAtom(display, b"_NET_WM_PID", 1)
    protocols = X.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = X.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    root_back = ctypes.c_ulong()
    parent = ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    asked = 0
    if pid_atom and X.XQueryTree(display, root, ctypes.byref(root_back), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
        for i in range(count.value):
            window = children[i]
            if window_pid(display, window, pid_atom) != pid:
                continue
            event = Event()
            event.client.type = CLIENT_MESSAGE
            event.client.window = window
            event.client.message_type = protocols
            event.client.format = 32
            event.client.data[0] = delete
            X.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            asked += 1
        if children:
            X.XFree(children)
    X.XFlush(display)
    X.XCloseDisplay(display)
    print(asked)
    sys.exit(0 if asked else 1)


main()
