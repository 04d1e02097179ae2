// Times a window's count run the way a user sees it: from a real mouse click
// on a point of the window (sent through the XTest extension) to the moment a
// top-level window with the question's title is mapped. The answer is then
// given with a key, and the click repeated, so the first time (the program's
// first run) and the later ones can be told apart.
//
//   window-clock WINDOW_TITLE X Y QUESTION_TITLE ANSWER_KEY RUNS
//
// WINDOW_TITLE may be the start of the title; X and Y are in the window.
//
// Prints one line per run: the seconds from the click to the question.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string NameOf(Display* d, Window w) {
  char* name = nullptr;
  std::string s;
  if (XFetchName(d, w, &name) && name) s = name;
  if (name) XFree(name);
  return s;
}

// A mapped top-level window whose title starts with `title`, looked for among the
// root's children (no window manager reparents them under the test server).
std::optional<Window> FindMapped(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned int n = 0;
  std::optional<Window> found;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
        NameOf(d, children[i]).rfind(title, 0) == 0)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// Waits for a MapNotify of a window titled `title`; the title may be set just
// before the map, so it is read when the map arrives.
bool WaitForMap(Display* d, const std::string& title, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && NameOf(d, e.xmap.window) == title) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: window-clock WINDOW_TITLE X Y QUESTION_TITLE ANSWER_KEY RUNS\n");
    return 2;
  }
  const std::string title = argv[1], question = argv[4];
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), runs = std::atoi(argv[6]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "window-clock: no display\n");
    return 1;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "window-clock: the X server has no XTest\n");
    return 1;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);

  std::optional<Window> window;
  for (auto deadline = Clock::now() + std::chrono::seconds(30); !window && Clock::now() < deadline;) {
    window = FindMapped(d, title);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!window) {
    std::fprintf(stderr, "window-clock: no window titled \"%s\"\n", title.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the window finish its first paint

  int rootX, rootY;
  Window child;
  XTranslateCoordinates(d, *window, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
  const KeyCode answer = XKeysymToKeycode(d, XStringToKeysym(argv[5]));
  for (int run = 0; run < runs; ++run) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    // The pointer comes to rest on the button before the clock starts, as a
    // user's does: the window's hover repaint is no part of the click.
    XTestFakeMotionEvent(d, -1, rootX, rootY, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    if (!WaitForMap(d, question, start + std::chrono::seconds(120))) {
      std::fprintf(stderr, "window-clock: no \"%s\" within two minutes\n", question.c_str());
      return 1;
    }
    std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XTestFakeKeyEvent(d, answer, True, CurrentTime);
    XTestFakeKeyEvent(d, answer, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  XCloseDisplay(d);
  return 0;
}
