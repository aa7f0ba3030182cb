// The GTK shell's windows on a real X server under openbox (scripts/desktop-session): their
// geometry as the X server reports it after resizes, moves, hides and shows, and the tray menu
// as an override-redirect popup that holds the pointer and keyboard while it is open.
// Also run with GDK_SCALE=2: every expectation is in physical pixels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.hpp"
#include "app/settings_window.hpp"
#include "app/window_layouts.hpp"
#include "gtk_invoke.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "tray/tray_menu.hpp"

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Like the real page, the document fills its window, so the web view's natural height is the
// window's own.
constexpr unsigned char PAGE[] =
    "<!doctype html><html style='height:100%'><body style='margin:0;height:100%;background:#3b3b3b'>"
    "<div style='height:40px;background:#fafafa'></div></body></html>";
const platform::EmbeddedAsset ASSETS[] = {{"/index.html", PAGE, sizeof(PAGE) - 1}};

using test_support::pump_for;
using test_support::pump_until;

int run(const std::string& command) { return test_support::run_command(command); }

// What the X server says about one of our top-level windows, read over a connection of our own.
struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool override_redirect = false;
  bool operator==(const XGeometry&) const = default;
};

std::ostream& operator<<(std::ostream& o, const XGeometry& g) {
  return o << g.width << "x" << g.height << "+" << g.x << "+" << g.y << (g.viewable ? " viewable" : " unmapped")
           << (g.override_redirect ? " override-redirect" : "");
}

class XServer {
 public:
  XServer() : display_(XOpenDisplay(nullptr)) {}
  ~XServer() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

  XGeometry geometry(::Window w) const {
    XGeometry g;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a)) return g;
    ::Window child;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    g.viewable = a.map_state == IsViewable;
    g.override_redirect = a.override_redirect;
    return g;
  }

 private:
  Display* display_;
};

::Window xid_of(platform::Window* w) {
  // The shell names each window's role after its label.
  ::Window found = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* gw = GTK_WINDOW(l->data);
    const char* role = gtk_window_get_role(gw);
    if (role && w->label() == role && gtk_widget_get_window(GTK_WIDGET(gw)))
      found = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(gw)));
  }
  g_list_free(all);
  return found;
}

class GtkShellTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display: run inside scripts/desktop-session";
    shell = new platform::GtkShell({ASSETS, nullptr, nullptr, app::windows_listening_to});
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m) m = gdk_display_get_monitor(gdk_display_get_default(), 0);
    scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle a;
    gdk_monitor_get_workarea(m, &a);
    work_area = {a.x * scale, a.y * scale, a.width * scale, a.height * scale};
    std::printf("scale %d, work area %dx%d+%d+%d (physical)\n", scale, work_area.width, work_area.height, work_area.x,
                work_area.y);
  }

  // Waits until the window's X geometry satisfies `pred`; answers the last one read.
  template <class P>
  XGeometry wait_geometry(platform::Window* w, P pred, std::chrono::milliseconds timeout = 3s) {
    XGeometry g;
    pump_until(
        [&] {
          g = x.geometry(xid_of(w));
          return pred(g);
        },
        timeout);
    return g;
  }
  XGeometry wait_size(platform::Window* w, int width, int height) {
    return wait_geometry(w, [&](const XGeometry& g) { return g.viewable && g.width == width && g.height == height; });
  }
  XGeometry wait_place(platform::Window* w, int px, int py) {
    return wait_geometry(w, [&](const XGeometry& g) { return g.viewable && g.x == px && g.y == py; });
  }
  XGeometry wait_hidden(platform::Window* w) {
    return wait_geometry(w, [](const XGeometry& g) { return !g.viewable; });
  }

  inline static platform::GtkShell* shell = nullptr;
  inline static int scale = 1;
  inline static platform::PhysicalRect work_area;
  XServer x;
};

// The settings window, shown; created centred on the first call.
platform::Window* shown_settings_window() {
  auto made = GtkShellTest::shell->create_window(app::settings_window_spec());
  EXPECT_TRUE(made);
  if (!made) return nullptr;
  EXPECT_TRUE(app::show_settings_window(*GtkShellTest::shell));
  return *made;
}

GtkWindow* gtk_window_of(platform::Window* w) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
    if (role && w->label() == role) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(GtkShellTest, SettingsWindowIsCentredAtCreationAndFollowsItsContentBothWays) {
  ASSERT_TRUE(x);
  platform::Window* w = shown_settings_window();
  ASSERT_TRUE(w);
  const int width = 354 * scale;
  XGeometry g = wait_size(w, width, 158 * scale);
  ASSERT_EQ(g.height, 158 * scale) << g;
  const int cx = work_area.x + (work_area.width / scale - 354) / 2 * scale;
  const int cy = work_area.y + (work_area.height / scale - 158) / 2 * scale;
  EXPECT_EQ(wait_place(w, cx, cy), (XGeometry{cx, cy, width, 158 * scale, true, false}));

  const std::pair<double, int> requests[] = {
      {0, 152},   {-40, 152}, {149.2, 152}, {300, 302}, {300.4, 303}, {560, 562}, {5000, 562},
      {300, 302}, {200, 202}, {560.1, 562}, {0, 152},
  };
  for (auto [request, logical] : requests) {
    ASSERT_TRUE(app::resize_settings_window(*shell, request));
    g = wait_size(w, width, logical * scale);
    EXPECT_EQ(g.height, logical * scale) << "request " << request << ": " << g;
    EXPECT_EQ(g.width, width) << "request " << request;
  }

  // The page animates a panel open and shut, asking for a new height every frame without
  // waiting: the document always fills the window, and the window still shrinks back.
  pump_for(300ms);  // the page has laid out at the window's size
  for (int content : {150, 200, 228, 252, 266, 289, 299, 314, 323, 330, 338, 342, 343, 343, 339, 304, 260, 222,
                      206, 189, 168, 150, 150, 150}) {
    ASSERT_TRUE(app::resize_settings_window(*shell, content));
    pump_for(16ms);
  }
  g = wait_size(w, width, 152 * scale);
  EXPECT_EQ(g.height, 152 * scale) << "after the animation: " << g;
}

TEST_F(GtkShellTest, SettingsWindowStaysWhereItWasLeft) {
  ASSERT_TRUE(x);
  platform::Window* w = shown_settings_window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(app::resize_settings_window(*shell, 150));
  const int width = 354 * scale, small = 152 * scale;
  ASSERT_EQ(wait_size(w, width, small).height, small);

  // Dragged through the page (it moves its own window), then grown and shrunk again in place.
  w->set_position({364, 102});
  EXPECT_EQ(wait_place(w, 364, 102), (XGeometry{364, 102, width, small, true, false}));
  ASSERT_TRUE(app::resize_settings_window(*shell, 343));
  EXPECT_EQ(wait_size(w, width, 345 * scale), (XGeometry{364, 102, width, 345 * scale, true, false}));
  ASSERT_TRUE(app::resize_settings_window(*shell, 150));
  EXPECT_EQ(wait_size(w, width, small), (XGeometry{364, 102, width, small, true, false}));

  // Hidden with its ✕ and shown from the tray; hidden and shown by a second launch or a
  // refused voice input; closed by the window manager and shown again.
  ASSERT_TRUE(app::dismiss_settings_window(*shell));
  EXPECT_FALSE(wait_hidden(w).viewable);
  ASSERT_TRUE(app::toggle_settings_window(*shell));
  EXPECT_EQ(wait_place(w, 364, 102), (XGeometry{364, 102, width, small, true, false})) << "tray";
  ASSERT_TRUE(app::dismiss_settings_window(*shell));
  EXPECT_FALSE(wait_hidden(w).viewable);
  ASSERT_TRUE(app::show_settings_window(*shell));
  EXPECT_EQ(wait_place(w, 364, 102), (XGeometry{364, 102, width, small, true, false})) << "second launch";
  gtk_window_close(gtk_window_of(w));
  EXPECT_FALSE(wait_hidden(w).viewable);
  ASSERT_TRUE(app::emit_setup_required(*shell, "请填写 API Key"));
  EXPECT_EQ(wait_place(w, 364, 102), (XGeometry{364, 102, width, small, true, false})) << "setup required";

  // Moved by the window manager (a user's Alt+drag under openbox) counts the same.
  ASSERT_EQ(run("xdotool windowmove " + std::to_string(xid_of(w)) + " 200 150"), 0);
  ASSERT_TRUE(wait_place(w, 200, 150).viewable);
  ASSERT_TRUE(app::dismiss_settings_window(*shell));
  EXPECT_FALSE(wait_hidden(w).viewable);
  ASSERT_TRUE(app::toggle_settings_window(*shell));
  EXPECT_EQ(wait_place(w, 200, 150), (XGeometry{200, 150, width, small, true, false}));
  ASSERT_TRUE(app::dismiss_settings_window(*shell));
}

// Whether another client can take the pointer or the keyboard now (it cannot while a menu holds them).
bool pointer_free() {
  Display* d = XOpenDisplay(nullptr);
  const int r = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                             None, CurrentTime);
  XUngrabPointer(d, CurrentTime);
  XCloseDisplay(d);
  return r == GrabSuccess;
}
bool keyboard_free() {
  Display* d = XOpenDisplay(nullptr);
  const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XUngrabKeyboard(d, CurrentTime);
  XCloseDisplay(d);
  return r == GrabSuccess;
}

TEST_F(GtkShellTest, TrayMenuLandsWhereItIsPutAndClosesLikeAMenu) {
  ASSERT_TRUE(x);
  tray::TrayMenu menu;
  ASSERT_TRUE(menu.create_tray_menu_window([] { return shell->create_window(app::tray_menu_window_spec()); }));
  platform::Window* w = menu.window();
  const int mw = 100 * scale, mh = 58 * scale;
  // An icon centre at the right edge of the screen, in the work area's bottom row: the whole
  // menu ends at the work area's right edge and bottom, at every scale.
  const int ix = work_area.x + work_area.width - 16 * scale;
  const int iy = work_area.y + work_area.height - 10 * scale;
  const int ex = work_area.x + work_area.width - mw;
  const int ey = work_area.y + work_area.height - std::max(tray::TRAY_MENU_OFFSET, mh);
  auto open = [&] {
    ASSERT_TRUE(menu.show_tray_menu_at(ix, iy));
    ASSERT_EQ(wait_place(w, ex, ey), (XGeometry{ex, ey, mw, mh, true, true}));
    ASSERT_TRUE(pump_until([] { return !pointer_free() && !keyboard_free(); }, 2s)) << "the menu took no grab";
    pump_for(100ms);
    ASSERT_TRUE(w->is_visible());
  };

  open();
  // A second right click while it is open moves it and keeps it open; where the menu fits it
  // starts at the icon's centre.
  ASSERT_TRUE(menu.show_tray_menu_at(ix - 200 * scale, iy));
  EXPECT_EQ(wait_place(w, ix - 200 * scale, ey), (XGeometry{ix - 200 * scale, ey, mw, mh, true, true}));
  ASSERT_TRUE(menu.show_tray_menu_at(ix, iy));
  ASSERT_TRUE(wait_place(w, ex, ey).viewable);

  ASSERT_EQ(run("xdotool key Escape"), 0);
  EXPECT_FALSE(wait_hidden(w).viewable) << "Escape";
  EXPECT_TRUE(pump_until([] { return pointer_free() && keyboard_free(); }, 2s)) << "the grab outlived the menu";

  open();
  // A click inside the menu is the page's; the menu stays.
  ASSERT_EQ(run("xdotool mousemove " + std::to_string(ex + mw / 2) + " " + std::to_string(ey + mh / 2) + " click 1"), 0);
  pump_for(300ms);
  EXPECT_TRUE(x.geometry(xid_of(w)).viewable) << "a click inside closed it";
  ASSERT_EQ(run("xdotool mousemove 200 200 click 1"), 0);
  EXPECT_FALSE(wait_hidden(w).viewable) << "a click outside";
  EXPECT_TRUE(pump_until([] { return pointer_free() && keyboard_free(); }, 2s));

  // One of our own windows coming forward takes the focus from it.
  open();
  ASSERT_TRUE(app::show_settings_window(*shell));
  EXPECT_FALSE(wait_hidden(w).viewable) << "the settings window came up";
  ASSERT_TRUE(app::dismiss_settings_window(*shell));

  open();
  ASSERT_TRUE(menu.hide_tray_menu_window());
  EXPECT_FALSE(wait_hidden(w).viewable);
  EXPECT_TRUE(pump_until([] { return pointer_free() && keyboard_free(); }, 2s));
}

// The later windows' pages wait for the first window's page: they load once it has sent its
// first message, after a few seconds at most, or at once when their window is shown.
constexpr unsigned char ORDER_PAGE[] = "<!doctype html><script src='order.js'></script>";
constexpr unsigned char ORDER_SCRIPT[] =
    "const w = new URLSearchParams(location.search).get('window');"
    "const say = () => window.webkit.messageHandlers.kestrova.postMessage(w);"
    "if (w === 'slow') setTimeout(say, 400); else if (w !== 'silent') say();";
const platform::EmbeddedAsset ORDER_ASSETS[] = {{"/index.html", ORDER_PAGE, sizeof(ORDER_PAGE) - 1},
                                                {"/order.js", ORDER_SCRIPT, sizeof(ORDER_SCRIPT) - 1}};

class PageOrder {
 public:
  PageOrder()
      : shell_({ORDER_ASSETS,
                [this](std::string_view, std::string_view text, std::function<void(std::string)>) {
                  spoke_.emplace_back(text);
                  at_.push_back(std::chrono::steady_clock::now());
                },
                nullptr}) {}
  platform::Window* create(const std::string& label, const std::string& page) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.page = "index.html?window=" + page;
    spec.width = 100;
    spec.height = 60;
    auto made = shell_.create_window(spec);
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
    return pump_until([&] { return spoke_.size() >= n; }, limit);
  }
  const std::vector<std::string>& spoke() const { return spoke_; }
  std::chrono::steady_clock::time_point at(std::size_t i) const { return at_[i]; }

 private:
  platform::GtkShell shell_;
  std::vector<std::string> spoke_;
  std::vector<std::chrono::steady_clock::time_point> at_;
};

TEST(GtkShellPageOrder, LaterPagesLoadAfterTheFirstPageSpeaks) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Never destroyed: its windows live as long as the process, as the program's do.
  PageOrder& pages = *new PageOrder;
  pages.create("order-first", "slow");
  pages.create("order-second", "second");
  pages.create("order-third", "third");
  ASSERT_TRUE(pages.wait_for(3, 30s));
  EXPECT_EQ(pages.spoke(), (std::vector<std::string>{"slow", "second", "third"}));
  // A window created once the first page has spoken loads at once.
  pages.create("order-fourth", "fourth");
  ASSERT_TRUE(pages.wait_for(4, 20s));
  EXPECT_EQ(pages.spoke().back(), "fourth");
}

TEST(GtkShellPageOrder, AShownWindowLoadsAtOnceAndTheOthersAfterTheLimit) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  PageOrder& pages = *new PageOrder;
  const auto created = std::chrono::steady_clock::now();
  pages.create("limit-first", "silent");
  pages.create("limit-waiting", "waiting");
  platform::Window* shown = pages.create("limit-shown", "shown");
  ASSERT_NE(shown, nullptr);
  shown->show_inactive();
  ASSERT_TRUE(pages.wait_for(2, 30s));
  EXPECT_EQ(pages.spoke(), (std::vector<std::string>{"shown", "waiting"}));
  // The waiting page was held back for the limit (3 s), though its first page never spoke.
  EXPECT_GE(pages.at(1) - created, 2900ms);
  shown->hide();
}

// A window shown while its page is still loading: drawing it then made WebKit wait on the main
// thread for a first picture that needs the main thread (it serves the page's files and answers
// the new web process's calls), so the loop froze for half a second. The main thread is held up
// for a moment after the load starts, as a busy start-up does, which put the window's first draw
// into that time on every run. The loop runs as gtk_main runs it, blocking for its next event.
constexpr unsigned char STALL_PAGE[] =
    "<!doctype html><link rel=stylesheet href='stall.css'><script src='stall.js'></script><body>x</body>";
constexpr unsigned char STALL_STYLE[] = "html,body{margin:0;height:100%;background:#3b3b3b}";
constexpr unsigned char STALL_SCRIPT[] = "window.webkit.messageHandlers.kestrova.postMessage('loaded');";
const platform::EmbeddedAsset STALL_ASSETS[] = {{"/index.html", STALL_PAGE, sizeof(STALL_PAGE) - 1},
                                                {"/stall.css", STALL_STYLE, sizeof(STALL_STYLE) - 1},
                                                {"/stall.js", STALL_SCRIPT, sizeof(STALL_SCRIPT) - 1}};

unsigned long pixel_at(::Window w, int x, int y) {
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

TEST(GtkShellDrawing, AWindowShownWhileItsPageLoadsNeverFreezesTheLoop) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  bool spoke = false;
  // Its own shell, so that its web process starts here.
  auto* shell = new platform::GtkShell(
      {STALL_ASSETS, [&](std::string_view, std::string_view, std::function<void(std::string)>) { spoke = true; },
       nullptr});
  platform::WindowSpec spec;
  spec.label = "stall";
  spec.page = "index.html";
  spec.width = 120;
  spec.height = 80;
  auto made = shell->create_window(spec);
  ASSERT_TRUE(made);
  platform::Window* w = *made;
  std::this_thread::sleep_for(250ms);
  w->show_inactive();

  // The longest the loop went without running a 5 ms timer.
  struct Beat {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
  } beat;
  guint timer = g_timeout_add(5, [](gpointer p) -> gboolean {
    auto* b = static_cast<Beat*>(p);
    auto now = std::chrono::steady_clock::now();
    b->longest = std::max(b->longest, now - b->last);
    b->last = now;
    return G_SOURCE_CONTINUE;
  }, &beat);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!spoke && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(spoke);
  // And the page is drawn once it has loaded.
  EXPECT_TRUE(pump_until([&] { return pixel_at(xid_of(w), 60, 40) == 0x3b3b3b; }, 5s))
      << std::hex << pixel_at(xid_of(w), 60, 40);
  g_source_remove(timer);
  EXPECT_LT(beat.longest, 300ms) << std::chrono::duration_cast<std::chrono::milliseconds>(beat.longest).count()
                                  << " ms without a turn of the loop";
  w->hide();
}

}  // namespace
}  // namespace kestrova
