#include "platform/linux/x11_input_thread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

namespace kestrova::platform {

namespace {
// How often keys that a back end follows without a grab are checked for their release.
constexpr int RELEASE_POLL_MS = 20;
}  // namespace

X11Input::X11Input() : thread_(std::make_unique<Thread>()) {}
X11Input::~X11Input() = default;

void X11Input::release_keyboard_grabs() { thread_->release_keyboard_grabs(); }

X11Input::Thread::~Thread() {
  if (thread_.joinable()) {
    stopping_ = true;
    poke();
    thread_.join();
  }
  if (display_) XCloseDisplay(display_);
  if (wake_ >= 0) close(wake_);
}

Status X11Input::Thread::start() {
  std::lock_guard lock(start_mutex_);
  if (started_) return *started_;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return *(started_ = fail("no event descriptor"));
  display_ = XOpenDisplay(nullptr);
  if (!display_) return *(started_ = fail("no X display"));
  connection_ = XGetXCBConnection(display_);
  root_ = DefaultRootWindow(display_);
  // A held key then gives one release instead of a release before each repeat.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display_, True, &supported);
  XFlush(display_);
  thread_ = std::thread([this] { loop(); });
  running_ = true;
  return *(started_ = Status{});
}

void X11Input::Thread::poke() {
  std::uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
}

void X11Input::Thread::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(job));
  }
  poke();
}

void X11Input::Thread::run(const std::function<void()>& job) {
  if (on_thread()) {
    job();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  post([&] {
    job();
    done.set_value();
  });
  fut.wait();
}

void X11Input::Thread::release_keyboard_grabs() {
  if (!running()) return;
  auto release = [this] {
    // One connection, one keyboard grab: ending it ends it for every client, so each is told.
    for (auto* c : clients_) c->let_go_of_keyboard();
  };
  if (on_thread()) return release();
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  post([release, done] {
    release();
    done->set_value();
  });
  (void)fut.wait_for(std::chrono::milliseconds(500));
}

void X11Input::Thread::attach(X11InputClient& client) {
  if (std::find(clients_.begin(), clients_.end(), &client) == clients_.end()) clients_.push_back(&client);
}

void X11Input::Thread::detach(X11InputClient& client) { std::erase(clients_, &client); }

bool X11Input::Thread::others_hold(const X11InputClient& self, KeyCode code, std::optional<unsigned> modifiers) const {
  return std::any_of(clients_.begin(), clients_.end(),
                     [&](const X11InputClient* c) { return c != &self && c->holds_grab(code, modifiers); });
}

KeyCode X11Input::Thread::keycode_of(KeySym sym) const {
  int min = 0, max = 0;
  XDisplayKeycodes(display_, &min, &max);
  for (int k = min; k <= max; ++k)
    if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(k), 0, 0) == sym) return static_cast<KeyCode>(k);
  return 0;
}

bool X11Input::Thread::run_queued() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(queue_mutex_);
    jobs.swap(queue_);
  }
  for (auto& j : jobs) j();
  return !jobs.empty();
}

void X11Input::Thread::dispatch(XEvent& ev) {
  if (ev.type == KeyPress || ev.type == KeyRelease) {
    const bool pressed = ev.type == KeyPress;
    X11InputClient* taker = nullptr;
    auto strongest = X11InputClient::Claim::Nothing;
    for (auto* c : clients_) {
      if (auto claim = c->claim(ev.xkey, pressed); claim > strongest) {
        strongest = claim;
        taker = c;
      }
    }
    if (taker) return taker->on_key(ev.xkey, pressed);
    // Nobody's: never leave the keyboard frozen behind it.
    XAllowEvents(display_, AsyncKeyboard, CurrentTime);
    XFlush(display_);
  } else if (ev.type == MappingNotify) {
    XRefreshKeyboardMapping(&ev.xmapping);
    if (ev.xmapping.request == MappingKeyboard)
      for (auto* c : clients_) c->on_keyboard_mapping();
  }
}

void X11Input::Thread::loop() {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
  while (!stopping_) {
    while (XPending(display_)) {
      XEvent ev;
      XNextEvent(display_, &ev);
      dispatch(ev);
    }
    run_queued();
    if (stopping_) break;
    bool watching = false;
    for (auto* c : clients_) watching = c->watch_released() || watching;
    if (XPending(display_)) continue;
    // Sleeps until the server or a caller has something, or the next look at a followed key.
    if (poll(fds, 2, watching ? RELEASE_POLL_MS : -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n;
      (void)!read(wake_, &n, sizeof n);
    }
  }
  // Answer callers that queued work before the end.
  while (run_queued()) {
  }
}

}  // namespace kestrova::platform
