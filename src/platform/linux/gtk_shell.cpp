#include "platform/linux/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/main_thread_call.hpp"
#include "platform/opener.hpp"
#include "platform/page_message.hpp"

namespace kestrova::platform {

namespace {
constexpr const char* SCHEME = "kestrova";
constexpr std::string_view ORIGIN = "kestrova://app/";
constexpr const char* MESSAGE_HANDLER = "kestrova";
constexpr std::string_view FOCUS_EVENT = "plugin:window|focus";
// The longest the later windows' pages wait for the first page's first message.
constexpr guint PAGE_WAIT_LIMIT_MS = 3000;
// The longest a view stays undrawn while its page loads (see GtkWebWindow::build).
constexpr guint DRAW_WAIT_LIMIT_MS = 3000;
// A refresh of the overlay's frame (see GtkWebWindow::refresh_frame) follows a change this
// late, once the page's short transitions have ended; its size step lasts FRAME_RESET_MS.
constexpr guint FRAME_REFRESH_DELAY_MS = 200;
constexpr guint FRAME_RESET_MS = 100;

// Links that ask for a new window (target _blank, or Ctrl/Shift held) go to the opener.
constexpr const char* LINK_OPENER_SCRIPT = R"JS((() => {
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node && node.nodeName === "A");
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    window.webkit.messageHandlers.kestrova.postMessage(
      JSON.stringify({ id: "link-opener", cmd: "plugin:opener|open_url", args: { url: url.href } }));
  });
})();)JS";

bool in_origin(const char* uri) { return uri && std::string_view(uri).starts_with(ORIGIN); }

int to_physical(int logical, int scale) { return logical * scale; }

MonitorInfo monitor_info(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  return {{to_physical(r.x, s), to_physical(r.y, s), to_physical(r.width, s), to_physical(r.height, s)},
          static_cast<double>(s)};
}

// Runs `(self->*Fire)()` once after `ms`, with `self->*Id` (where the caller keeps the source's id)
// cleared first. Main thread.
template <auto Id, auto Fire, class T>
guint start_one_shot(guint ms, T* self) {
  return g_timeout_add(ms, [](gpointer p) -> gboolean {
    auto* me = static_cast<T*>(p);
    me->*Id = 0;
    (me->*Fire)();
    return G_SOURCE_REMOVE;
  }, self);
}

std::optional<MonitorInfo> primary_monitor_info() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}
}  // namespace

class GtkWebWindow;

struct GtkShell::Impl {
  std::span<const EmbeddedAsset> assets;
  PageMessageHandler on_message;
  std::function<void(std::string_view, const std::string&)> on_new_window;
  std::thread::id main_thread = std::this_thread::get_id();
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  WebKitWebView* first_view = nullptr;
  // Pages waiting for the first page to speak (main thread only).
  bool first_page_spoke = false;
  std::vector<GtkWebWindow*> waiting_pages;
  guint page_wait_timer = 0;

  ~Impl() {
    if (page_wait_timer) g_source_remove(page_wait_timer);
  }
  mutable std::mutex windows_mutex;
  std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> windows;
  std::atomic<bool> quitting{false};
  std::atomic<int> quit_code{0};

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void run_on_main(std::function<void()> fn) {
    if (on_main()) return fn();
    post_and_wait([this](std::function<void()> job) { post(std::move(job)); }, std::move(fn), quitting);
  }

  // Every window off the screen at once, before the loop ends. Main thread.
  void hide_all_windows();

  GtkWebWindow* find(std::string_view label) const {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void send_to(std::string_view label, const std::string& message);
  // A window of ours takes the focus: open menus lose it, as they would to any other window.
  void dismiss_menus_except(const GtkWebWindow* keep);
  void serve_asset(WebKitURISchemeRequest* request);
  void defer_page(GtkWebWindow* w);
  void release_waiting_pages();
};

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(GtkShell::Impl& shell, WindowSpec spec) : shell_(shell), spec_(std::move(spec)) {}
  ~GtkWebWindow() override {
    if (draw_wait_timer_) g_source_remove(draw_wait_timer_);
    if (refresh_timer_) g_source_remove(refresh_timer_);
    if (reset_timer_) g_source_remove(reset_timer_);
  }

  // Builds the widgets. Main thread.
  void build();
  // Starts loading the page unless it already has. Main thread.
  void load_page();
  void deliver(const std::string& message);
  const WindowSpec& spec() const { return spec_; }
  WebKitWebView* view() const { return view_; }

  std::string label() const override { return spec_.label; }
  void show() override {
    on_main([this] {
      load_page();
      if (spec_.kind == WindowKind::Overlay) return show_without_focus();
      if (spec_.kind == WindowKind::Menu) return show_menu();
      gtk_widget_show(window_);
      present();
    });
  }
  void show_inactive() override {
    on_main([this] {
      load_page();
      show_without_focus();
    });
  }
  void hide() override { on_main([this] { hide_keeping_place(); }); }
  // At the end: off the screen at once (an unmapped menu's grab ends with it).
  void hide_now() { gtk_widget_hide(window_); }
  bool is_visible() const override {
    bool v = false;
    on_main([&] { v = gtk_widget_get_visible(window_); });
    return v;
  }
  void set_focus() override {
    on_main([this] {
      if (!gtk_widget_get_visible(window_)) return;
      if (spec_.kind == WindowKind::Normal) present();
      if (spec_.kind == WindowKind::Menu) take_grab();
    });
  }
  void unminimize() override { on_main([this] { gtk_window_deiconify(GTK_WINDOW(window_)); }); }
  void set_position(PhysicalPoint p) override {
    on_main([&] {
      int s = gtk_widget_get_scale_factor(window_);
      gtk_window_move(GTK_WINDOW(window_), p.x / s, p.y / s);
    });
  }
  std::optional<PhysicalPoint> outer_position() const override {
    std::optional<PhysicalPoint> out;
    on_main([&] {
      int s = gtk_widget_get_scale_factor(window_);
      GdkWindow* g = gtk_widget_get_window(window_);
      int x = 0, y = 0;
      if (g && gtk_widget_get_mapped(window_)) {
        // The frame's origin on the screen; gtk_window_get_position is stale right after a move.
        GdkRectangle r;
        gdk_window_get_frame_extents(g, &r);
        x = r.x, y = r.y;
      } else {
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      }
      out = PhysicalPoint{to_physical(x, s), to_physical(y, s)};
    });
    return out;
  }
  void set_size(double width, double height) override {
    on_main([&] {
      int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
      fix_size(w, h);
      gtk_window_resize(GTK_WINDOW(window_), w, h);
    });
  }
  double scale_factor() const override {
    double s = 1.0;
    on_main([&] { s = gtk_widget_get_scale_factor(window_); });
    return s;
  }
  std::optional<MonitorInfo> current_monitor() const override {
    std::optional<MonitorInfo> out;
    on_main([&] {
      GdkDisplay* d = gtk_widget_get_display(window_);
      GdkWindow* g = gtk_widget_get_window(window_);
      GdkMonitor* m = (d && g) ? gdk_display_get_monitor_at_window(d, g) : nullptr;
      out = m ? std::optional(monitor_info(m)) : primary_monitor_info();
    });
    return out;
  }
  std::optional<MonitorInfo> primary_monitor() const override {
    std::optional<MonitorInfo> out;
    on_main([&] { out = primary_monitor_info(); });
    return out;
  }
  std::vector<MonitorInfo> available_monitors() const override {
    std::vector<MonitorInfo> out;
    on_main([&] {
      GdkDisplay* d = gdk_display_get_default();
      for (int i = 0, n = d ? gdk_display_get_n_monitors(d) : 0; i < n; ++i)
        out.push_back(monitor_info(gdk_display_get_monitor(d, i)));
    });
    return out;
  }
  void set_focus_listener(std::function<void(bool)> listener) override {
    on_main([&] { focus_listener_ = std::move(listener); });
  }
  void set_always_on_top(bool on) override { on_main([&] { gtk_window_set_keep_above(GTK_WINDOW(window_), on); }); }
  void set_ignore_cursor_events(bool ignore) override {
    on_main([&] {
      click_through_ = ignore;
      apply_input_shape();
    });
  }

 private:
  template <class F>
  void on_main(F&& f) const {
    shell_.run_on_main(std::function<void()>(std::forward<F>(f)));
  }

  // GTK never makes a window that is not resizable smaller than its content's natural size, and
  // a web view's natural height is its document's height, which fills the window: such a window
  // could grow but never shrink. So the window is resizable for GTK, and its size hints (minimum
  // = maximum) keep the user and the window manager from resizing it.
  void fix_size(int w, int h) {
    width_ = w, height_ = h;
    gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  void show_without_focus() {
    gtk_widget_show(window_);
    if (GdkWindow* g = gtk_widget_get_window(window_)) gdk_window_raise(g);
  }

  // Hides the window. GTK forgets where an unmapped window was and lets the window manager place
  // it anew at the next show; a window the user moved comes back where it was left.
  void hide_keeping_place() {
    const bool had_grab = release_grab();
    if (!gtk_widget_get_visible(window_)) {
      if (had_grab) focus_changed(false);
      return;
    }
    std::optional<GdkRectangle> place;
    GdkWindow* g = gtk_widget_get_window(window_);
    if (spec_.kind == WindowKind::Normal && g && gtk_widget_get_mapped(window_)) {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      place = r;
    }
    gtk_widget_hide(window_);
    // After the unmap: a move of an unmapped window is where the next map puts it.
    if (place) gtk_window_move(GTK_WINDOW(window_), place->x, place->y);
    if (had_grab) focus_changed(false);
  }

  // The menu is an override-redirect popup, so it lands exactly where it is put. Like any X11
  // menu it takes the pointer and the keyboard while it is open; a click outside it, Escape or a
  // broken grab dismiss it. Holding the grab is its focus: the focus listener hears of the grab
  // taken and released, not of X focus events, which may still be queued from an earlier
  // opening when the menu opens again.
  void show_menu() {
    gtk_widget_show(window_);
    if (GdkWindow* g = gtk_widget_get_window(window_)) gdk_window_raise(g);
    take_grab();
  }

  void take_grab() {
    if (grabbed_ || !gtk_widget_get_visible(window_)) return;
    GdkWindow* g = gtk_widget_get_window(window_);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    if (!g || !seat) return;
    if (gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS) {
      grabbed_ = true;
      grab_attempts_ = 0;
      // Clicks on our other windows come here too, so they close the menu like any outside click.
      gtk_grab_add(window_);
      gtk_widget_grab_focus(GTK_WIDGET(view_));
      focus_changed(true);
      return;
    }
    // Another client may hold a grab for a moment (a tray host finishing its click). A menu that
    // never gets the pointer could not be closed by clicking elsewhere: give up and hide it.
    if (++grab_attempts_ > MAX_GRAB_ATTEMPTS) {
      grab_attempts_ = 0;
      return hide_keeping_place();
    }
    if (grab_retry_) return;
    grab_retry_ = start_one_shot<&GtkWebWindow::grab_retry_, &GtkWebWindow::take_grab>(GRAB_RETRY_MS, this);
  }

  // Answers whether the grab was held.
  bool release_grab() {
    if (grab_retry_) g_source_remove(std::exchange(grab_retry_, 0));
    grab_attempts_ = 0;
    if (!grabbed_) return false;
    grabbed_ = false;
    gtk_grab_remove(window_);
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_))) gdk_seat_ungrab(seat);
    return true;
  }

  bool holds_root_point(double x_root, double y_root) const {
    GdkWindow* g = gtk_widget_get_window(window_);
    if (!g) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(g, &x, &y);
    return x_root >= x && y_root >= y && x_root < x + gdk_window_get_width(g) && y_root < y + gdk_window_get_height(g);
  }

  void present() {
    shell_.dismiss_menus_except(this);
    GdkWindow* g = gtk_widget_get_window(window_);
    // A server timestamp passes the window manager's focus-stealing check when no user event of
    // ours caused the request (second launch, tray menu).
    guint32 t = (g && GDK_IS_X11_WINDOW(g)) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), t);
  }

  void apply_input_shape() {
    if (click_through_) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(window_, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(window_, nullptr);
    }
  }

  void focus_changed(bool focused) {
    if (spec_.focus_events) {
      json::OrderedJson p;
      p["focused"] = focused;
      shell_.send_to(spec_.label, event_message(FOCUS_EVENT, p));
    }
    if (focus_listener_) focus_listener_(focused);
  }

  // WebKitGTK 2.50 repaints the changed parts of a view with a transparent background without
  // clearing them first, and reuses its frame buffers: whatever the page stops drawing (a wider
  // pill's buttons, a tooltip that faded out) stays in the window, and translucent parts such as
  // shadows darken with each repaint. A change of the view's size gives it new, clear buffers
  // and a whole repaint, so the overlay's view is shrunk by one pixel at the top (its content
  // sits at the bottom and does not move) and given back its size, a moment after each change:
  // a message to its page or the pointer moving over it. The page shows the old frame a pixel
  // lower until it has drawn the new one.
  void schedule_frame_refresh() {
    if (spec_.kind != WindowKind::Overlay || refresh_timer_) return;
    refresh_timer_ =
        start_one_shot<&GtkWebWindow::refresh_timer_, &GtkWebWindow::refresh_frame>(FRAME_REFRESH_DELAY_MS, this);
  }
  void refresh_frame() {
    if (reset_timer_ || !gtk_widget_get_mapped(window_)) return;
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_ - 1);
    gtk_widget_set_margin_top(GTK_WIDGET(view_), 1);
    reset_timer_ = start_one_shot<&GtkWebWindow::reset_timer_, &GtkWebWindow::end_frame_refresh>(FRAME_RESET_MS, this);
  }
  void end_frame_refresh() {
    gtk_widget_set_margin_top(GTK_WIDGET(view_), 0);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  }

  void on_script_message(WebKitJavascriptResult* result);
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void start_loading(const char* uri);
  void allow_drawing();

  static constexpr int MAX_GRAB_ATTEMPTS = 25;
  static constexpr guint GRAB_RETRY_MS = 20;

  friend struct GtkShell::Impl;
  GtkShell::Impl& shell_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool first_ = false;
  bool page_requested_ = false;
  bool drawable_ = false;
  guint draw_wait_timer_ = 0;
  guint refresh_timer_ = 0;
  guint reset_timer_ = 0;
  int width_ = 0, height_ = 0;  // the size fix_size gave the view
  bool click_through_ = false;
  bool grabbed_ = false;
  int grab_attempts_ = 0;
  guint grab_retry_ = 0;
  std::function<void(bool)> focus_listener_;
};

void GtkWebWindow::build() {
  const bool overlay = spec_.kind == WindowKind::Overlay;
  const bool menu = spec_.kind == WindowKind::Menu;
  // Popups are override-redirect: no window manager moves or clamps them.
  window_ = gtk_window_new(overlay || menu ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  if (menu) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_window_set_title(w, spec_.title.c_str());
  // WM_WINDOW_ROLE: tells our windows apart for the window manager and for tools.
  gtk_window_set_role(w, spec_.label.c_str());
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, TRUE);  // see fix_size
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  if (overlay || spec_.kind == WindowKind::Menu) gtk_window_set_keep_above(w, TRUE);
  if (overlay) {
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
  }
  // Transparent: an RGBA visual and a window that paints nothing but clear pixels.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_paint(cr);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkWebWindow*>(self);
                     if (!me->spec_.hide_on_close) return FALSE;
                     me->hide_keeping_place();
                     return TRUE;
                   }),
                   this);
  if (menu) {
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                       if (e->keyval != GDK_KEY_Escape) return FALSE;
                       static_cast<GtkWebWindow*>(self)->hide_keeping_place();
                       return TRUE;
                     }),
                     this);
    // While the menu holds the pointer, a press anywhere else arrives here.
    g_signal_connect(window_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       auto* me = static_cast<GtkWebWindow*>(self);
                       if (me->holds_root_point(e->x_root, e->y_root)) return FALSE;
                       me->hide_keeping_place();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "grab-broken-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent* e, gpointer self) -> gboolean {
                       auto* me = static_cast<GtkWebWindow*>(self);
                       if (!me->grabbed_) return FALSE;
                       // GDK reports the end of an earlier grab late, once an event of that
                       // device comes in; our own newer grab still holds then.
                       GdkDevice* device = gdk_event_get_device(e);
                       if (device && gdk_display_device_is_grabbed(gtk_widget_get_display(widget), device)) return FALSE;
                       me->hide_keeping_place();
                       return TRUE;
                     }),
                     this);
  }
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkWebWindow*>(self);
                     if (me->spec_.kind != WindowKind::Menu) me->focus_changed(true);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkWebWindow*>(self);
                     if (me->spec_.kind != WindowKind::Menu) me->focus_changed(false);
                     return FALSE;
                   }),
                   this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, MESSAGE_HANDLER);
  g_signal_connect(content, "script-message-received::kestrova",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                     static_cast<GtkWebWindow*>(self)->on_script_message(r);
                   }),
                   this);
  WebKitUserScript* opener = webkit_user_script_new(LINK_OPENER_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, opener);
  webkit_user_script_unref(opener);

  // Sounds of the overlay must start although it never gets a user gesture. The policies are not
  // inherited by related views, so every view gets its own.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  first_ = !shell_.first_view;
  if (first_) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context, "settings", shell_.settings,
                                         "user-content-manager", content, "website-policies", policies, nullptr));
    shell_.first_view = view_;
  } else {
    // One web process for all windows.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", shell_.first_view, "settings",
                                         shell_.settings, "user-content-manager", content, "website-policies",
                                         policies, nullptr));
  }
  g_object_unref(policies);
  g_object_unref(content);

  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                     return static_cast<GtkWebWindow*>(self)->on_decide_policy(d, t);
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     // The web process is shared: every page went with it and each view reloads.
                     auto* me = static_cast<GtkWebWindow*>(self);
                     if (me->page_requested_) me->start_loading((std::string(ORIGIN) + me->spec_.page).c_str());
                   }),
                   this);

  int width = static_cast<int>(std::lround(spec_.width)), height = static_cast<int>(std::lround(spec_.height));
  fix_size(width, height);
  // Centred once, here; later shows keep wherever the window is (GTK's centring policy would
  // bring it back to the centre at every show).
  if (spec_.centered) {
    GdkDisplay* d = gtk_widget_get_display(window_);
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (m) {
      GdkRectangle a;
      gdk_monitor_get_workarea(m, &a);
      gtk_window_move(w, a.x + (a.width - width) / 2, a.y + (a.height - height) / 2);
    }
  }
  // Drawing a view whose page has not painted yet makes WebKit wait on this thread, up to
  // 500 ms, for the web process to paint; but that paint needs the page's files, which this
  // thread serves, or answers to the synchronous calls the web process makes while it starts.
  // Each waits for the other until the 500 ms run out: a window shown while its page loads (the
  // settings window at launch, whenever its first draw came late enough) appeared half a second
  // late. So a view draws nothing until its page has loaded or spoken (the window stays clear,
  // as it is anyway before the page paints); the page itself loads and paints as usual.
  g_signal_connect(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                     return !static_cast<GtkWebWindow*>(self)->drawable_;  // TRUE: WebKit's own draw is skipped
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWebWindow*>(self)->allow_drawing();
                   }),
                   this);
  if (overlay) {
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    for (const char* signal : {"motion-notify-event", "enter-notify-event", "leave-notify-event"})
      g_signal_connect(view_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<GtkWebWindow*>(self)->schedule_frame_refresh();
                         return FALSE;
                       }),
                       this);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_);
  click_through_ = spec_.ignore_cursor_events;
  apply_input_shape();
  // All pages share one web process, so the later windows' scripts would hold up the first page
  // (the settings window's first paint). They load once it has sent its first message, after
  // PAGE_WAIT_LIMIT_MS at the latest, or at once when their window is shown first.
  if (first_ || shell_.first_page_spoke) load_page();
  else shell_.defer_page(this);
}

void GtkWebWindow::load_page() {
  if (page_requested_) return;
  page_requested_ = true;
  start_loading((std::string(ORIGIN) + spec_.page).c_str());
}

void GtkWebWindow::start_loading(const char* uri) {
  // Not drawn until this load has finished or its page has spoken; a page that does neither is
  // drawn after DRAW_WAIT_LIMIT_MS anyway.
  drawable_ = false;
  if (draw_wait_timer_) g_source_remove(draw_wait_timer_);
  draw_wait_timer_ =
      start_one_shot<&GtkWebWindow::draw_wait_timer_, &GtkWebWindow::allow_drawing>(DRAW_WAIT_LIMIT_MS, this);
  webkit_web_view_load_uri(view_, uri);
}

void GtkWebWindow::allow_drawing() {
  if (draw_wait_timer_) g_source_remove(std::exchange(draw_wait_timer_, 0));
  if (drawable_) return;
  drawable_ = true;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void GtkWebWindow::deliver(const std::string& message) {
  if (!page_requested_) return;  // no page to reach yet
  // The microphone level only changes the bars inside the opaque pill.
  if (message.find("\"voice-input-volume\"") == std::string::npos) schedule_frame_refresh();
  std::string script = "window.__kestrova&&window.__kestrova.receive(" + message + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWebWindow::on_script_message(WebKitJavascriptResult* result) {
  // Only the embedded page may talk to the native side.
  if (!in_origin(webkit_web_view_get_uri(view_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  allow_drawing();
  if (first_ && !shell_.first_page_spoke) shell_.release_waiting_pages();
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (!shell_.on_message) return;
  GtkShell::Impl* shell = &shell_;
  std::string label = spec_.label;
  shell_.on_message(spec_.label, message, [shell, label](std::string reply) {
    shell->post([shell, label, reply = std::move(reply)] { shell->send_to(label, reply); });
  });
}

gboolean GtkWebWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && in_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Navigation away from the embedded page is refused; a new window may only become a link in
  // the user's browser, and only from the settings window.
  webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri && shell_.on_new_window &&
      spec_.label == SETTINGS_WINDOW && openable_address(uri))
    shell_.on_new_window(spec_.label, uri);
  return TRUE;
}

void GtkShell::Impl::defer_page(GtkWebWindow* w) {
  waiting_pages.push_back(w);
  if (page_wait_timer) return;
  page_wait_timer = start_one_shot<&Impl::page_wait_timer, &Impl::release_waiting_pages>(PAGE_WAIT_LIMIT_MS, this);
}

void GtkShell::Impl::release_waiting_pages() {
  first_page_spoke = true;
  if (page_wait_timer) g_source_remove(std::exchange(page_wait_timer, 0));
  // In creation order, as they would have loaded.
  for (auto* w : std::exchange(waiting_pages, {})) w->load_page();
}

void GtkShell::Impl::hide_all_windows() {
  std::lock_guard lock(windows_mutex);
  for (auto& [label, w] : windows) w->hide_now();
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
}

void GtkShell::Impl::dismiss_menus_except(const GtkWebWindow* keep) {
  std::vector<GtkWebWindow*> all;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& [label, w] : windows) all.push_back(w.get());
  }
  for (auto* w : all)
    if (w != keep && w->spec_.kind == WindowKind::Menu) w->hide_keeping_place();
}

void GtkShell::Impl::send_to(std::string_view label, const std::string& message) {
  if (auto* w = find(label)) w->deliver(message);
}

void GtkShell::Impl::serve_asset(WebKitURISchemeRequest* request) {
  const EmbeddedAsset* asset = nullptr;
  // The raw path, never percent-decoded: only exact table paths are served.
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    const char* host = g_uri_get_host(uri);
    if (host && std::string_view(host) == "app") asset = find_asset(assets, g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string mime(mime_type_for(asset->path));
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(PAGE_CONTENT_SECURITY_POLICY).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The files are built into the program and never change while it runs: the later pages take
  // the script and style sheet from the web process's memory cache, decoded and parsed once for
  // all three (about 1.5 MB less than one copy per page).
  soup_message_headers_append(headers, "Cache-Control", "max-age=31536000, immutable");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

GtkShell::GtkShell(ShellHandlers handlers) : Shell(handlers.routes), impl_(std::make_unique<Impl>()) {
  impl_->assets = handlers.assets;
  impl_->on_message = std::move(handlers.on_message);
  impl_->on_new_window = std::move(handlers.on_new_window);
  // The page keeps nothing on disk; the memory cache holds its few files (the document viewer
  // model would turn it off, so that every page decoded its own copy).
  impl_->context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(impl_->context),
                                                        SCHEME);
  webkit_web_context_register_uri_scheme(
      impl_->context, SCHEME,
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_asset(r); }, impl_.get(),
      nullptr);
  // Software rendering: the small transparent cards look the same and the web process needs far
  // less memory than with accelerated compositing.
  impl_->settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-page-cache", FALSE,
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "enable-smooth-scrolling", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
}

GtkShell::~GtkShell() = default;

Result<Window*> GtkShell::create_window(const WindowSpec& spec) {
  if (auto* w = impl_->find(spec.label)) return w;
  if (spec.label.empty()) return fail("failed to create window: empty label");
  auto w = std::make_unique<GtkWebWindow>(*impl_, spec);
  w->build();
  GtkWebWindow* raw = w.get();
  std::lock_guard lock(impl_->windows_mutex);
  impl_->windows.emplace(spec.label, std::move(w));
  return raw;
}

Window* GtkShell::window(std::string_view label) { return impl_->find(label); }

void GtkShell::emit_to(std::string_view label, std::string_view event, const json::OrderedJson& payload) {
  impl_->post([impl = impl_.get(), l = std::string(label), message = event_message(event, payload)] {
    impl->send_to(l, message);
  });
}

void GtkShell::post(std::function<void()> fn) { impl_->post(std::move(fn)); }
bool GtkShell::on_main_thread() const { return impl_->on_main(); }

void GtkShell::end_loop(int code) {
  impl_->quit_code = code;
  impl_->quitting = true;
  auto end = [impl = impl_.get()] {
    impl->hide_all_windows();
    gtk_main_quit();
  };
  if (impl_->on_main()) end();
  else impl_->post(end);
}

int GtkShell::run() {
  gtk_main();
  return impl_->quit_code;
}

Result<std::unique_ptr<Shell>> make_gtk_shell(ShellHandlers handlers) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return std::make_unique<GtkShell>(std::move(handlers));
}

}  // namespace kestrova::platform
