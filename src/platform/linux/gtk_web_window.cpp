#include "platform/linux/gtk_web_window.hpp"

#include <gdk/gdkx.h>

#include "platform/linux/gtk_page_scheme.hpp"
#include "platform/opener.hpp"

namespace kestrova::platform {

namespace {
constexpr const char* MESSAGE_HANDLER = "kestrova";
// The longest a view stays undrawn while its page loads (see GtkWebWindow::build).
constexpr guint DRAW_WAIT_LIMIT_MS = 3000;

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
}  // namespace

int to_physical(int logical, int scale) { return logical * scale; }

MonitorInfo monitor_info(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  return {{to_physical(r.x, s), to_physical(r.y, s), to_physical(r.width, s), to_physical(r.height, s)},
          static_cast<double>(s)};
}

std::optional<MonitorInfo> primary_monitor_info() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

void GtkWebWindow::present() {
  shell_.dismiss_menus_except(this);
  GdkWindow* g = gtk_widget_get_window(window_);
  // A server timestamp passes the window manager's focus-stealing check when no user event of
  // ours caused the request (second launch, tray menu).
  guint32 t = (g && GDK_IS_X11_WINDOW(g)) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), t);
}

void GtkWebWindow::build() {
  make_window();
  connect_window_signals();
  make_view();
  connect_view_signals();
  place();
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

void GtkWebWindow::make_window() {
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
}

void GtkWebWindow::connect_window_signals() {
  const bool menu = spec_.kind == WindowKind::Menu;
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
}

void GtkWebWindow::make_view() {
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
}

void GtkWebWindow::place() {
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
      gtk_window_move(GTK_WINDOW(window_), a.x + (a.width - width) / 2, a.y + (a.height - height) / 2);
    }
  }
}

void GtkWebWindow::connect_view_signals() {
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
  if (refreshes_frames()) {
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                                 GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    for (const char* signal : {"motion-notify-event", "enter-notify-event", "leave-notify-event", "button-press-event",
                               "button-release-event"})
      g_signal_connect(view_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<GtkWebWindow*>(self)->schedule_frame_refresh();
                         return FALSE;
                       }),
                       this);
  }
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

}  // namespace kestrova::platform
