#pragma once
#include <functional>

#include "platform/tray_icon.hpp"

namespace kestrova::platform {

// Runs a function on the thread that made the icon and waits for it (on that thread: at once).
using RunOnIconThread = std::function<void(std::function<void()>)>;

// Shell_NotifyIconW back end. The icon belongs to a hidden top-level window of the calling
// thread, which must run a message loop (the main thread): mouse events on the icon and the
// taskbar's restart (the "TaskbarCreated" message, after which the icon is added again with its
// current picture and tooltip) arrive there. The picture is an icon made from the RGBA pixels
// (straight alpha); tooltips longer than the shell takes are cut at a whole character. Mouse
// events are reported as the shell sends them (press, release, double click of each button,
// moves) with the icon's rectangle, or the pointer's position when the shell does not tell it.
MakeTrayIcon win32_tray_icon_maker(RunOnIconThread run_on_icon_thread);

}  // namespace kestrova::platform
