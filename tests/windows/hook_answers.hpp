#pragma once
// What the program's low-level keyboard hook answers, seen from a hook of the test's own.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace win32_test {

// A low-level hook of its own, installed after the hook under test so that the system asks it
// first: it hands every key on with CallNextHookEx and notes what the hook under test answered.
class HookAnswers {
 public:
  struct Answer {
    std::uint32_t vk;
    bool down;
    LRESULT result;
    double ms;  // how long the hooks after this one took to answer
  };

  HookAnswers() {
    thread_ = std::thread([this] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      thread_id_ = GetCurrentThreadId();
      current_ = this;
      HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &HookAnswers::proc, GetModuleHandleW(nullptr), 0);
      installed_ = hook != nullptr;
      ready_ = true;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      if (hook) UnhookWindowsHookEx(hook);
      current_ = nullptr;
    });
    while (!ready_) Sleep(5);
  }
  ~HookAnswers() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool installed() const { return installed_; }

  // The answers from the `from`-th on, once there are `count` of them (at most five seconds).
  std::vector<Answer> wait_for(std::size_t from, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (answers_.size() >= from + count) break;
      }
      Sleep(10);
    }
    std::lock_guard lock(mutex_);
    return {answers_.begin() + std::min(from, answers_.size()), answers_.end()};
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  static LRESULT CALLBACK proc(int code, WPARAM message, LPARAM data) {
    const auto start = std::chrono::steady_clock::now();
    const LRESULT next = CallNextHookEx(nullptr, code, message, data);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    if (code == HC_ACTION && current_ && (key->vkCode == VK_RMENU || key->vkCode == VK_ESCAPE)) {
      std::lock_guard lock(current_->mutex_);
      current_->answers_.push_back({key->vkCode, message == WM_KEYDOWN || message == WM_SYSKEYDOWN, next, took.count()});
    }
    return next;
  }

  static inline HookAnswers* current_ = nullptr;
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> installed_{false}, ready_{false};
  std::mutex mutex_;
  std::vector<Answer> answers_;
};
}  // namespace win32_test
