/* Tells on standard error when a Tk program reads a ClientMessage (the
 * window manager's close is one) off its display and when it destroys a
 * window, with CLOCK_MONOTONIC times (the clock of Python's time.monotonic,
 * so tools/close_cycles.py's times compare). A close that is lost before
 * this line never reached the program; one read but followed by no destroy
 * was lost inside it.
 *
 *   cc -shared -fPIC -O2 -o /tmp/close_trace.so tools/close_trace_preload.c -ldl
 *   tools/close_cycles.py --app build/QuenbyApp --preload /tmp/close_trace.so
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void Say(const char* text) {
  ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
}

int XNextEvent(Display* display, XEvent* event) {
  static int (*real)(Display*, XEvent*);
  if (!real) real = (int (*)(Display*, XEvent*))dlsym(RTLD_NEXT, "XNextEvent");
  int r = real(display, event);
  if (event->type == ClientMessage) {
    char line[160];
    snprintf(line, sizeof line, "TRACE %.3f read ClientMessage window=0x%lx type=%lu l0=%ld\n",
             Now(), event->xclient.window, event->xclient.message_type,
             event->xclient.data.l[0]);
    Say(line);
  }
  return r;
}

int XDestroyWindow(Display* display, Window window) {
  static int (*real)(Display*, Window);
  if (!real) real = (int (*)(Display*, Window))dlsym(RTLD_NEXT, "XDestroyWindow");
  char line[96];
  snprintf(line, sizeof line, "TRACE %.3f destroy window=0x%lx\n", Now(), window);
  Say(line);
  return real(display, window);
}
