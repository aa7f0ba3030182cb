#include "platform/windows/win32_shell.hpp"

#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/page_message.hpp"
#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"KestrovaShellWindow";
constexpr const wchar_t* JOBS_CLASS = L"KestrovaShellJobs";
constexpr UINT RUN_JOBS = WM_APP + 1;

double system_scale() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

MonitorInfo monitor_info(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  MonitorInfo out;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcWork;
    out.work_area = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  out.scale_factor = system_scale();
  return out;
}

}  // namespace

class Win32Window;

struct Win32Shell::Impl {
  PageMessageHandler on_message;
  DWORD main_thread = GetCurrentThreadId();
  HWND jobs_window = nullptr;
  std::mutex jobs_mutex;
  std::deque<std::function<void()>> jobs;
  std::map<std::string, std::unique_ptr<Win32Window>, std::less<>> windows;  // main thread
  std::mutex listener_mutex;
  std::function<void(std::string_view, std::string_view, const json::OrderedJson&)> listener;

  void run_jobs() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(jobs_mutex);
      now.swap(jobs);
    }
    for (auto& job : now) job();
  }
};

class Win32Window final : public Window {
 public:
  Win32Window(Win32Shell& shell, WindowSpec spec, HWND hwnd) : shell_(shell), spec_(std::move(spec)), hwnd_(hwnd) {}
  ~Win32Window() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }

  std::string label() const override { return spec_.label; }
  void show() override {
    main([this] {
      ShowWindow(hwnd_, SW_SHOW);
      SetForegroundWindow(hwnd_);
    });
  }
  void show_inactive() override { main([this] { ShowWindow(hwnd_, SW_SHOWNOACTIVATE); }); }
  void hide() override { main([this] { ShowWindow(hwnd_, SW_HIDE); }); }
  bool is_visible() const override {
    bool visible = false;
    main([&] { visible = IsWindowVisible(hwnd_) != FALSE; });
    return visible;
  }
  void set_focus() override {
    main([this] {
      SetForegroundWindow(hwnd_);
      SetFocus(hwnd_);
    });
  }
  void unminimize() override {
    main([this] {
      if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    });
  }
  void set_position(PhysicalPoint p) override {
    main([this, p] { SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); });
  }
  std::optional<PhysicalPoint> outer_position() const override {
    std::optional<PhysicalPoint> out;
    main([&] {
      RECT r{};
      if (GetWindowRect(hwnd_, &r)) out = PhysicalPoint{r.left, r.top};
    });
    return out;
  }
  void set_size(double width, double height) override {
    main([this, width, height] {
      const double s = system_scale();
      SetWindowPos(hwnd_, nullptr, 0, 0, static_cast<int>(width * s + 0.5), static_cast<int>(height * s + 0.5),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
  double scale_factor() const override { return system_scale(); }
  std::optional<MonitorInfo> current_monitor() const override {
    std::optional<MonitorInfo> out;
    main([&] {
      if (HMONITOR m = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY)) out = monitor_info(m);
    });
    return out;
  }
  std::optional<MonitorInfo> primary_monitor() const override {
    if (HMONITOR m = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)) return monitor_info(m);
    return std::nullopt;
  }
  std::vector<MonitorInfo> available_monitors() const override {
    std::vector<MonitorInfo> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
          reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(monitor_info(m));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }
  void set_always_on_top(bool on) override {
    main([this, on] {
      SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
  }
  void set_ignore_cursor_events(bool ignore) override {
    main([this, ignore] {
      LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
      ex = ignore ? (ex | WS_EX_TRANSPARENT | WS_EX_LAYERED) : (ex & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
      SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex);
    });
  }
  void set_focus_listener(std::function<void(bool)> listener) override {
    main([this, &listener] { focus_listener_ = std::move(listener); });
  }

  // Main thread, from the window procedure.
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_CLOSE:
        // A close request of the system hides a window that asks for it; others go for good.
        if (spec_.hide_on_close) {
          ShowWindow(hwnd_, SW_HIDE);
          return 0;
        }
        break;
      case WM_ACTIVATE:
        if (focus_listener_) focus_listener_(LOWORD(wparam) != WA_INACTIVE);
        break;
      case WM_MOUSEACTIVATE:
        if (spec_.kind == WindowKind::Overlay) return MA_NOACTIVATE;
        break;
      default: break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
  HWND hwnd() const { return hwnd_; }

 private:
  void main(std::function<void()> fn) const { shell_.run_on_main(std::move(fn)); }

  Win32Shell& shell_;
  WindowSpec spec_;
  HWND hwnd_;
  std::function<void(bool)> focus_listener_;
};

namespace {
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (auto* w = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
    return w->handle(message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK jobs_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_JOBS) {
    if (auto* impl = reinterpret_cast<Win32Shell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) impl->run_jobs();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}
}  // namespace

Win32Shell::Win32Shell(ShellHandlers handlers) : Shell(handlers.routes), impl_(std::make_unique<Impl>()) {
  impl_->on_message = std::move(handlers.on_message);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpfnWndProc = window_proc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = jobs_proc;
  wc.lpszClassName = JOBS_CLASS;
  RegisterClassExW(&wc);
  impl_->jobs_window = CreateWindowExW(0, JOBS_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
  if (impl_->jobs_window) SetWindowLongPtrW(impl_->jobs_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

Win32Shell::~Win32Shell() {
  impl_->windows.clear();
  if (impl_->jobs_window) DestroyWindow(impl_->jobs_window);
}

Result<Window*> Win32Shell::create_window(const WindowSpec& spec) {
  if (auto* existing = window(spec.label)) return existing;
  // Frameless, not in the taskbar; the page would paint everything, through a layered window.
  DWORD ex = WS_EX_TOOLWINDOW | WS_EX_LAYERED;
  if (spec.kind == WindowKind::Overlay) ex |= WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  if (spec.kind == WindowKind::Menu) ex |= WS_EX_TOPMOST;
  if (spec.ignore_cursor_events) ex |= WS_EX_TRANSPARENT;
  const double s = system_scale();
  const int w = static_cast<int>(spec.width * s + 0.5), h = static_cast<int>(spec.height * s + 0.5);
  int x = CW_USEDEFAULT, y = 0;
  if (spec.centered) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - w) / 2;
    y = work.top + (work.bottom - work.top - h) / 2;
  }
  const std::wstring title = windows::to_utf16(spec.title);
  HWND hwnd = CreateWindowExW(ex, WINDOW_CLASS, title.c_str(), WS_POPUP, x, y, w, h, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return fail("failed to create window " + spec.label + ": " + windows::windows_error_text(GetLastError()));
  SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
  auto window = std::make_unique<Win32Window>(*this, spec, hwnd);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  Window* out = window.get();
  impl_->windows.emplace(spec.label, std::move(window));
  return out;
}

Window* Win32Shell::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::uintptr_t Win32Shell::native_window(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? 0 : reinterpret_cast<std::uintptr_t>(it->second->hwnd());
}

void Win32Shell::emit_to(std::string_view label, std::string_view event, const json::OrderedJson& payload) {
  std::function<void(std::string_view, std::string_view, const json::OrderedJson&)> listener;
  {
    std::lock_guard lock(impl_->listener_mutex);
    listener = impl_->listener;
  }
  if (listener) listener(label, event, payload);
}

void Win32Shell::set_event_listener(
    std::function<void(std::string_view, std::string_view, const json::OrderedJson&)> listener) {
  std::lock_guard lock(impl_->listener_mutex);
  impl_->listener = std::move(listener);
}

void Win32Shell::deliver_page_message(std::string_view window, std::string_view text,
                                      std::function<void(std::string)> send) {
  // A web view hands page messages over on the main thread.
  post([this, window = std::string(window), text = std::string(text), send = std::move(send)] {
    if (impl_->on_message) impl_->on_message(window, text, send);
  });
}

void Win32Shell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->jobs_mutex);
    impl_->jobs.push_back(std::move(fn));
  }
  PostMessageW(impl_->jobs_window, RUN_JOBS, 0, 0);
}

bool Win32Shell::on_main_thread() const { return GetCurrentThreadId() == impl_->main_thread; }

void Win32Shell::end_loop(int code) {
  post([this, code] {
    for (auto& [label, w] : impl_->windows) ShowWindow(w->hwnd(), SW_HIDE);
    PostQuitMessage(code);
  });
}

int Win32Shell::run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

std::unique_ptr<Win32Shell> make_win32_shell(ShellHandlers handlers) {
  return std::make_unique<Win32Shell>(std::move(handlers));
}

}  // namespace kestrova::platform
