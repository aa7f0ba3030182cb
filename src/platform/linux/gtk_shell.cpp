#include "platform/linux/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "platform/linux/gtk_page_scheme.hpp"
#include "platform/linux/gtk_web_window.hpp"

namespace kestrova::platform {

namespace {
// The longest the later windows' pages wait for the first page's first message.
constexpr guint PAGE_WAIT_LIMIT_MS = 3000;
}  // namespace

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
      [](WebKitURISchemeRequest* r, gpointer self) { serve_asset(r, static_cast<Impl*>(self)->assets); }, impl_.get(),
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
