// Taps one key through the X test extension with the spacing kept by the X
// server itself: each press is queued with its delay after the one before,
// so neither this process nor a loaded machine moves the taps. Returns once
// the server has delivered them all.
//   xtaps <keysym> <count> <interval ms>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>

#define HOLD_MS 40

int main(int argc, char **argv) {
  if (argc != 4) { fprintf(stderr, "usage: xtaps keysym count interval\n"); return 2; }
  int count = atoi(argv[2]);
  unsigned long interval = strtoul(argv[3], NULL, 10);
  Display *d = XOpenDisplay(NULL);
  if (!d) { fprintf(stderr, "no display\n"); return 1; }
  int ev, er, maj, min;
  if (!XTestQueryExtension(d, &ev, &er, &maj, &min)) { fprintf(stderr, "no XTEST\n"); return 1; }
  KeyCode kc = XKeysymToKeycode(d, XStringToKeysym(argv[1]));
  if (!kc || count < 1 || interval <= HOLD_MS) { fprintf(stderr, "bad arguments\n"); return 2; }
  for (int i = 0; i < count; i++) {
    XTestFakeKeyEvent(d, kc, True, i ? interval - HOLD_MS : 0);
    XTestFakeKeyEvent(d, kc, False, HOLD_MS);
  }
  // The reply comes once the server has carried out every delayed event.
  XSync(d, False);
  fflush(stdout);
  XCloseDisplay(d);
  return 0;
}
