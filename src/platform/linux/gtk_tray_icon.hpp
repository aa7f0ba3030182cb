#pragma once
#include <functional>

#include "platform/tray_icon.hpp"

namespace kestrova::platform {

// Runs a function on the GTK main thread and waits for it (on the main thread: at once).
using RunOnMain = std::function<void(std::function<void()>)>;

// GtkStatusIcon back end (XEmbed tray, e.g. trayer): the picture drawn at the size of the slot the
// host gives the icon (again whenever it changes) as a GdkPixbuf, the tooltip as text, mouse
// buttons reported from its button press and release events (a GDK double press is the double
// click). The icon rectangle is read at each event.
MakeTrayIcon gtk_tray_icon_maker(RunOnMain run_on_main);

}  // namespace kestrova::platform
