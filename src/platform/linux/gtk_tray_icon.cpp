#include "platform/linux/gtk_tray_icon.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <string>

// GtkStatusIcon is deprecated in GTK 3 but is the XEmbed tray client GTK still ships.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kestrova::platform {

namespace {

GdkPixbuf* pixbuf_from(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

MouseButton button_of(guint button) {
  switch (button) {
    case 1: return MouseButton::Left;
    case 2: return MouseButton::Middle;
    default: return MouseButton::Right;
  }
}

// GDK reports application pixels; the core works in physical pixels.
std::optional<PhysicalRect> icon_rect(GtkStatusIcon* icon) {
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) return std::nullopt;
  int scale = 1;
  if (GdkDisplay* display = gdk_display_get_default())
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2))
      scale = gdk_monitor_get_scale_factor(monitor);
  return PhysicalRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(RunOnMain run_on_main, TrayIconHandler handler)
      : run_on_main_(std::move(run_on_main)), handler_(std::move(handler)) {}

  // Main thread: the icon is dropped there (at start-up or when the program ends). It must not
  // wait for the loop, which may be gone by then.
  ~GtkTrayIcon() override {
    if (!icon_) return;
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }

  // Main thread.
  bool build(const RgbaImage& picture, const std::string& tooltip) {
    icon_ = gtk_status_icon_new();
    if (!icon_) return false;
    if (GdkPixbuf* pixbuf = pixbuf_from(picture)) {
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    }
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    gtk_status_icon_set_title(icon_, "Kestrova");
    gtk_status_icon_set_name(icon_, "kestrova");
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return true;
  }

  void set_picture(const RgbaImage& image) override {
    run_on_main_([this, &image] {
      if (GdkPixbuf* pixbuf = pixbuf_from(image)) {
        gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
        g_object_unref(pixbuf);
      }
    });
  }

  void set_tooltip(std::string_view text) override {
    const std::string copy(text);
    run_on_main_([this, &copy] { gtk_status_icon_set_tooltip_text(icon_, copy.c_str()); });
  }

  std::optional<PhysicalRect> geometry() const override {
    std::optional<PhysicalRect> rect;
    run_on_main_([this, &rect] { rect = icon_rect(icon_); });
    return rect;
  }

 private:
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
    TrayIconEvent e;
    e.button = button_of(event->button);
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        e.kind = TrayIconEvent::Kind::Click;
        e.state = ButtonState::Pressed;
        break;
      case GDK_BUTTON_RELEASE:
        e.kind = TrayIconEvent::Kind::Click;
        e.state = ButtonState::Released;
        break;
      case GDK_2BUTTON_PRESS:
        e.kind = TrayIconEvent::Kind::DoubleClick;
        e.state = ButtonState::Pressed;
        break;
      default:
        return FALSE;
    }
    // The tray host places the icon after it is built; read where it is now.
    if (auto rect = icon_rect(icon)) e.icon_rect = *rect;
    auto* tray = static_cast<GtkTrayIcon*>(self);
    if (tray->handler_) tray->handler_(e);
    return FALSE;
  }

  RunOnMain run_on_main_;
  TrayIconHandler handler_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

MakeTrayIcon gtk_tray_icon_maker(RunOnMain run_on_main) {
  return [run_on_main](const RgbaImage& picture, std::string tooltip,
                       TrayIconHandler handler) -> Result<std::shared_ptr<TrayIcon>> {
    auto icon = std::make_shared<GtkTrayIcon>(run_on_main, std::move(handler));
    if (!icon->build(picture, tooltip)) return fail("failed to create tray icon");
    return icon;
  };
}

}  // namespace kestrova::platform
