#pragma once
// A web window of the GTK shell (normal, overlay or menu) and the shell state its windows share.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/gtk_shell.hpp"
#include "platform/main_thread_call.hpp"
#include "platform/page_message.hpp"

namespace kestrova::platform {

inline constexpr std::string_view FOCUS_EVENT = "plugin:window|focus";
// A refresh of a view's frame (see GtkWebWindow::refresh_frame) follows a change this
// late, once the page's short transitions have ended; its size step lasts FRAME_RESET_MS.
inline constexpr guint FRAME_REFRESH_DELAY_MS = 200;
inline constexpr guint FRAME_RESET_MS = 100;

int to_physical(int logical, int scale);
MonitorInfo monitor_info(GdkMonitor* m);
std::optional<MonitorInfo> primary_monitor_info();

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

class GtkWebWindow;

// The shell's state, which its windows share.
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

  void present();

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
  // shadows, rounded edges or the tray menu's whole body darken with each repaint. A change of
  // the view's size gives it new, clear buffers and a whole repaint, so the view is shrunk by one
  // pixel and given back its size, a moment after each change: a message to its page, the pointer
  // moving over it or a button press. The overlay's view loses the pixel at the top (its content
  // sits at the bottom and does not move; the page shows the old frame a pixel lower until it has
  // drawn the new one), the menu's at the bottom (its items sit at the top). The settings window
  // draws an opaque card whose changes never reach its translucent edge, so it is left alone.
  bool refreshes_frames() const { return spec_.kind == WindowKind::Overlay || spec_.kind == WindowKind::Menu; }
  void schedule_frame_refresh() {
    if (!refreshes_frames() || refresh_timer_) return;
    refresh_timer_ =
        start_one_shot<&GtkWebWindow::refresh_timer_, &GtkWebWindow::refresh_frame>(FRAME_REFRESH_DELAY_MS, this);
  }
  void refresh_frame() {
    if (reset_timer_ || !gtk_widget_get_mapped(window_)) return;
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_ - 1);
    if (spec_.kind == WindowKind::Overlay)
      gtk_widget_set_margin_top(GTK_WIDGET(view_), 1);
    else
      gtk_widget_set_margin_bottom(GTK_WIDGET(view_), 1);
    reset_timer_ = start_one_shot<&GtkWebWindow::reset_timer_, &GtkWebWindow::end_frame_refresh>(FRAME_RESET_MS, this);
  }
  void end_frame_refresh() {
    gtk_widget_set_margin_top(GTK_WIDGET(view_), 0);
    gtk_widget_set_margin_bottom(GTK_WIDGET(view_), 0);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  }

  // The steps of build: the window for its kind, its signals, the web view, the view's
  // signals, its size and place.
  void make_window();
  void connect_window_signals();
  void make_view();
  void connect_view_signals();
  void place();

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

}  // namespace kestrova::platform
