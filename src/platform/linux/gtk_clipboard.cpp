#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

#include "common/text.hpp"

namespace kestrova::platform {

namespace {
class GtkClipboard final : public Clipboard {
 public:
  explicit GtkClipboard(Shell& shell) : shell_(shell) {}

  Status write_text(std::string_view text) override { return write(GDK_SELECTION_CLIPBOARD, "clipboard", text); }
  Status write_primary_text(std::string_view text) override {
    return write(GDK_SELECTION_PRIMARY, "primary selection", text);
  }

 private:
  Status write(GdkAtom selection, const char* name, std::string_view text) {
    if (!text::is_valid_utf8(text)) return fail("text is not valid UTF-8");
    Status result = fail("the main loop is not running");
    std::string copy(text);
    shell_.run_on_main([&] {
      ::GtkClipboard* c = gtk_clipboard_get_for_display(gdk_display_get_default(), selection);
      if (!c) {
        result = fail(std::string("no ") + name + " on this display");
        return;
      }
      gtk_clipboard_set_text(c, copy.data(), static_cast<gint>(copy.size()));
      result = {};
    });
    return result;
  }

  Shell& shell_;
};
}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell) { return std::make_unique<GtkClipboard>(shell); }

}  // namespace kestrova::platform
