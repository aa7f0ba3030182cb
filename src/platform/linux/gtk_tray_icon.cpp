#include "platform/linux/gtk_tray_icon.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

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
    case 3: return MouseButton::Right;
    default: return MouseButton::Other;  // 8 and 9 are back and forward
  }
}

// The icon's own X window as the server has it, in physical pixels: GDK's application pixels
// would drop the odd ones at a scale factor above 1.
std::optional<PhysicalRect> x11_icon_rect(GtkStatusIcon* icon) {
  GdkDisplay* display = gdk_display_get_default();
  const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  if (!display || !GDK_IS_X11_DISPLAY(display) || !xid) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XWindowAttributes a{};
  int rx = 0, ry = 0;
  ::Window child = 0;
  gdk_x11_display_error_trap_push(display);
  const bool ok = XGetWindowAttributes(x, xid, &a) && XTranslateCoordinates(x, xid, a.root, 0, 0, &rx, &ry, &child);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !ok) return std::nullopt;
  return PhysicalRect{rx, ry, a.width, a.height};
}

// GDK reports application pixels; the core works in physical pixels.
std::optional<PhysicalRect> icon_rect(GtkStatusIcon* icon) {
  if (auto rect = x11_icon_rect(icon)) return rect;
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
  bool build(DrawTrayPicture picture, const std::string& tooltip) {
    icon_ = gtk_status_icon_new();
    if (!icon_) return false;
    draw_ = std::move(picture);
    show_picture();
    // The host gives the icon its slot after embedding (trayer: 32 x 30 in a 32 high panel).
    g_signal_connect(icon_, "size-changed", G_CALLBACK(on_size_changed), this);
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    gtk_status_icon_set_title(icon_, "Kestrova");
    // No gtk_status_icon_set_name: on a realized icon it unrealizes and shows the tray window
    // again (hiding the icon first does the same), and when the loop is busy while the host
    // embeds that window, GDK logs a critical on its map. The window's class is the program's.
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return true;
  }

  void set_picture(DrawTrayPicture picture) override {
    run_on_main_([this, &picture] {
      draw_ = std::move(picture);
      show_picture();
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
  // GtkStatusIcon centres a picture in its slot as it is, cutting off what does not fit: draw it
  // at the slot's size (its shorter side, in GDK's pixels). Before the host has sized the icon
  // the size is 0 and the picture is drawn at its own 32 pixels.
  void show_picture() {
    if (!draw_) return;
    const int size = gtk_status_icon_get_size(icon_);
    if (GdkPixbuf* pixbuf = pixbuf_from(draw_(size > 0 ? size : 32))) {
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  static gboolean on_size_changed(GtkStatusIcon*, gint, gpointer self) {
    static_cast<GtkTrayIcon*>(self)->show_picture();
    return TRUE;
  }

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
  DrawTrayPicture draw_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

MakeTrayIcon gtk_tray_icon_maker(RunOnMain run_on_main) {
  return [run_on_main](DrawTrayPicture picture, std::string tooltip,
                       TrayIconHandler handler) -> Result<std::shared_ptr<TrayIcon>> {
    auto icon = std::make_shared<GtkTrayIcon>(run_on_main, std::move(handler));
    if (!icon->build(std::move(picture), tooltip)) return fail("failed to create tray icon");
    return icon;
  };
}

}  // namespace kestrova::platform
