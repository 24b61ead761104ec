// Watches the X screen ($DISPLAY) for the check form, visibly rendered, and
// prints the CLOCK_MONOTONIC time of the first screen grab that shows it.
//
//   screen_watch shown TIMEOUT_S [INTERVAL_MS]   wait until the form is on screen
//   screen_watch gone TIMEOUT_S [INTERVAL_MS]    wait until it is no longer there
//
// Prints "ready" once connected (the screen then does not show the form), and
// "shown <ns> <previous grab ns> <grabs>" or "gone <ns>" when it happens; exits
// 1 on timeout. The form counts as visibly rendered when, on a screen at
// least 1024 pixels wide:
//   - styles: the left page margin shows the page's background gradient (not
//     the white of an unstyled page) while the header card next to it, below
//     the language picker, is white;
//   - logo: its dark face is painted in the header at the size the style sheet
//     gives it (at most 70 x 60 pixels; the file itself is 184 x 143);
//   - title: the page's orange #ff6b35 covers the title text right of the logo;
//   - form: the green labels of the first component are painted below.
// Only small parts of the screen are grabbed, the cheapest check first, so
// that polling takes little from the programs it watches.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct {
  int x0, y0, x1, y1;  // first and last column and row
} Box;

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int near(unsigned v, int want, int tolerance) { return abs((int)v - want) <= tolerance; }

// Reads the pixel at (x, y) of a 32-bit image as r, g, b (checked in main).
static void pixel(XImage* image, int x, int y, unsigned* r, unsigned* g, unsigned* b) {
  const unsigned char* p =
      (const unsigned char*)image->data + (long)y * image->bytes_per_line + (long)x * 4;
  unsigned long value =
      image->byte_order == LSBFirst
          ? (unsigned long)p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16
          : (unsigned long)p[3] | (unsigned long)p[2] << 8 | (unsigned long)p[1] << 16;
  *r = (value >> 16) & 0xff;
  *g = (value >> 8) & 0xff;
  *b = value & 0xff;
}

static XImage* grab(Display* display, Window root, int x, int y, int width, int height) {
  return XGetImage(display, root, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
}

// Styles: the left margin shows the background gradient (bluish, not the
// white of an unstyled page) and the header card beside it, below the
// language picker, is white.
static int styles_applied(Display* display, Window root) {
  XImage* margin = grab(display, root, 20, 40, 1, 1);
  XImage* card = grab(display, root, 100, 100, 1, 1);
  int styled = 0;
  if (margin && card) {
    unsigned r, g, b;
    pixel(margin, 0, 0, &r, &g, &b);
    const int gradient = !(r >= 252 && g >= 252 && b >= 252) && b > r;
    pixel(card, 0, 0, &r, &g, &b);
    styled = gradient && r >= 253 && g >= 253 && b >= 253;
  }
  if (margin) XDestroyImage(margin);
  if (card) XDestroyImage(card);
  return styled;
}

// Logo and title, in the header rows 55 to 125 between x = 300 and 900.
static int header_rendered(Display* display, Window root) {
  const int x0 = 300, y0 = 55, width = 600, height = 71;
  XImage* band = grab(display, root, x0, y0, width, height);
  if (!band) return 0;
  unsigned r, g, b;
  int dark = 0;
  Box logo = {1 << 30, 1 << 30, -1, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixel(band, x, y, &r, &g, &b);
      if (near(r, 43, 6) && near(g, 47, 6) && near(b, 54, 6)) {
        ++dark;
        if (x < logo.x0) logo.x0 = x;
        if (y < logo.y0) logo.y0 = y;
        if (x > logo.x1) logo.x1 = x;
        if (y > logo.y1) logo.y1 = y;
      }
    }
  }
  int orange = 0;
  if (dark >= 600 && logo.x1 - logo.x0 < 70 && logo.y1 - logo.y0 < 60) {
    for (int y = 0; y < height; ++y) {
      for (int x = logo.x1 + 1; x < width; ++x) {
        pixel(band, x, y, &r, &g, &b);
        if (near(r, 255, 6) && near(g, 107, 10) && near(b, 53, 10)) ++orange;
      }
    }
  }
  XDestroyImage(band);
  return orange >= 1500;
}

// The first component's "correcto" label, green #28a745, rows 420 to 519.
static int form_rendered(Display* display, Window root) {
  const int x0 = 100, y0 = 420, width = 400, height = 100;
  XImage* band = grab(display, root, x0, y0, width, height);
  if (!band) return 0;
  int green = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned r, g, b;
      pixel(band, x, y, &r, &g, &b);
      if (near(r, 40, 12) && near(g, 167, 12) && near(b, 69, 12)) ++green;
    }
  }
  XDestroyImage(band);
  return green >= 150;
}

// The cheap check first: most grabs before the page appears stop there.
static int form_on_screen(Display* display, Window root) {
  return styles_applied(display, root) && header_rendered(display, root) &&
         form_rendered(display, root);
}

static void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "shown") != 0 && strcmp(argv[1], "gone") != 0)) {
    fprintf(stderr, "usage: %s shown|gone TIMEOUT_S [INTERVAL_MS]\n", argv[0]);
    return 2;
  }
  const int want_shown = strcmp(argv[1], "shown") == 0;
  const long long deadline = now_ns() + (long long)(atof(argv[2]) * 1e9);
  const int interval_ms = argc > 3 ? atoi(argv[3]) : 10;

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XImage* probe = grab(display, root, 0, 0, 1, 1);
  if (!probe || probe->bits_per_pixel != 32 || probe->red_mask != 0xff0000 ||
      probe->blue_mask != 0xff) {
    fprintf(stderr, "the screen must have 32-bit pixels, RGB 8:8:8\n");
    return 2;
  }
  XDestroyImage(probe);
  if (DisplayWidth(display, DefaultScreen(display)) < 1024 ||
      DisplayHeight(display, DefaultScreen(display)) < 600) {
    fprintf(stderr, "the screen must be at least 1024 x 600\n");
    return 2;
  }
  if (want_shown && form_on_screen(display, root)) {
    fprintf(stderr, "the form is already on screen\n");
    return 2;
  }
  printf("ready\n");
  fflush(stdout);

  long long previous = now_ns();
  long grabs = 0;
  for (;;) {
    const int shown = form_on_screen(display, root);
    const long long at = now_ns();
    ++grabs;
    if (shown == want_shown) {
      if (want_shown) {
        printf("shown %lld %lld %ld\n", at, previous, grabs);
      } else {
        printf("gone %lld\n", at);
      }
      fflush(stdout);
      XCloseDisplay(display);
      return 0;
    }
    if (at > deadline) {
      printf("timeout %ld\n", grabs);
      fflush(stdout);
      XCloseDisplay(display);
      return 1;
    }
    previous = at;
    sleep_ms(interval_ms);
  }
}
