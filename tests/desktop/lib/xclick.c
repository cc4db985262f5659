// Clicks the first pointer button where the pointer is, through the X test
// extension, once for every line that arrives on standard input, and answers
// each with the wall-clock time (ms since the epoch) taken just before the
// press went to the server; the answer comes once the server has both the
// press and the release. Started ahead, so a click costs no process start.
//   xclick
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) { fprintf(stderr, "no display\n"); return 1; }
  int ev, er, maj, min;
  if (!XTestQueryExtension(d, &ev, &er, &maj, &min)) { fprintf(stderr, "no XTEST\n"); return 1; }
  printf("ready\n");
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    printf("%.3f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
    fflush(stdout);
  }
  XCloseDisplay(d);
  return 0;
}
