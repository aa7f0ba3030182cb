#include "platform/windows/win32_single_instance.hpp"

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

constexpr std::string_view HELLO = "show\n";
constexpr std::string_view ACK = "ok\n";
constexpr DWORD HAND_OVER_TIMEOUT_MS = 2000;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~Handle() {
    if (h) CloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

// The SID of a process's user as text ("S-1-5-21-..."), none when it cannot be read.
std::optional<std::wstring> process_user_sid(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::wstring out = text;
  LocalFree(text);
  return out;
}

bool same_user_process(DWORD pid, const std::wstring& sid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto other = process_user_sid(process.h);
  return other && *other == sid;
}

// Only the user (and the system) may open the object.
struct UserOnlySecurity {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  explicit UserOnlySecurity(const std::wstring& sid) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      attributes.lpSecurityDescriptor = descriptor;
  }
  ~UserOnlySecurity() {
    if (descriptor) LocalFree(descriptor);
  }
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
  bool ok() const { return descriptor != nullptr; }
};

// Overlapped read or write on a pipe, waiting at most `timeout_ms`; false on failure or time-out
// (the operation is then cancelled).
bool pipe_io(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done, DWORD timeout_ms) {
  OVERLAPPED ov{};
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  ov.hEvent = event.h;
  done = 0;
  BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) return false;
  if (WaitForSingleObject(event.h, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    GetOverlappedResult(pipe, &ov, &done, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, &done, FALSE) || GetLastError() == ERROR_MORE_DATA;
}

bool send_text(HANDLE pipe, std::string_view text, DWORD timeout_ms) {
  std::string copy(text);
  DWORD done = 0;
  return pipe_io(pipe, true, copy.data(), static_cast<DWORD>(copy.size()), done, timeout_ms) && done == copy.size();
}

bool receive_text(HANDLE pipe, std::string_view expected, DWORD timeout_ms) {
  std::string got;
  char buffer[16];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < expected.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, expected.size() - got.size()));
    if (!pipe_io(pipe, false, buffer, want, done, static_cast<DWORD>(left.count())) || done == 0) return false;
    got.append(buffer, done);
  }
  return got == expected;
}

class Win32SingleInstance final : public SingleInstance {
 public:
  Win32SingleInstance(Handle mutex, std::wstring pipe_name, std::wstring sid, SecondInstanceHandler on_second)
      : mutex_(std::move(mutex)),
        pipe_name_(std::move(pipe_name)),
        sid_(std::move(sid)),
        on_second_(std::move(on_second)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~Win32SingleInstance() override {
    if (stop_) SetEvent(stop_.h);
    if (thread_.joinable()) thread_.join();
  }

  // Creates the first instance of the pipe; false when someone else already holds its name.
  bool listen() {
    UserOnlySecurity security(sid_);
    if (!security.ok()) return false;
    pipe_ = Handle(CreateNamedPipeW(pipe_name_.c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                    64, 64, 0, &security.attributes));
    if (!pipe_ || !stop_) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

 private:
  void serve() {
    Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected) return;
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = connected.h;
      ResetEvent(connected.h);
      bool ready = ConnectNamedPipe(pipe_.h, &ov) != 0;
      if (!ready) {
        const DWORD e = GetLastError();
        if (e == ERROR_PIPE_CONNECTED) {
          ready = true;
        } else if (e == ERROR_IO_PENDING) {
          const HANDLE waits[2] = {stop_.h, connected.h};
          if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            CancelIoEx(pipe_.h, &ov);
            DWORD ignored = 0;
            GetOverlappedResult(pipe_.h, &ov, &ignored, TRUE);
            return;
          }
          DWORD ignored = 0;
          ready = GetOverlappedResult(pipe_.h, &ov, &ignored, FALSE) != 0;
        }
      }
      if (WaitForSingleObject(stop_.h, 0) == WAIT_OBJECT_0) return;
      if (ready) answer();
      DisconnectNamedPipe(pipe_.h);
    }
  }

  void answer() {
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe_.h, &client) || !same_user_process(client, sid_)) return;
    if (!receive_text(pipe_.h, HELLO, HAND_OVER_TIMEOUT_MS)) return;
    if (!send_text(pipe_.h, ACK, HAND_OVER_TIMEOUT_MS)) return;
    FlushFileBuffers(pipe_.h);
    if (on_second_) on_second_();
  }

  Handle mutex_;
  std::wstring pipe_name_;
  std::wstring sid_;
  SecondInstanceHandler on_second_;
  Handle stop_;
  Handle pipe_;
  std::thread thread_;
};

// Tells the running instance about this launch; true when it answered.
bool hand_over(const std::wstring& pipe_name, const std::wstring& sid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HAND_OVER_TIMEOUT_MS);
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  };
  Handle pipe;
  for (;;) {
    pipe = Handle(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD e = GetLastError();
    if (left_ms() == 0) return false;
    // The running instance may still be setting its pipe up, or serving another launch.
    if (e == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe_name.c_str(), std::min<DWORD>(left_ms(), 200));
    else if (e == ERROR_FILE_NOT_FOUND) Sleep(20);
    else return false;
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.h, &server) || !same_user_process(server, sid)) return false;
  // The running instance brings its window to the front only if this launch, which the user just
  // made and which may therefore take the foreground, lets it first.
  AllowSetForegroundWindow(server);
  return send_text(pipe.h, HELLO, left_ms()) && receive_text(pipe.h, ACK, left_ms());
}

}  // namespace

InstanceClaim make_win32_single_instance(std::string_view identifier, SecondInstanceHandler on_second) {
  InstanceClaim claim;
  auto sid = process_user_sid(GetCurrentProcess());
  if (!sid) return claim;  // no identity to key on: run unguarded
  const std::wstring base = windows::to_utf16(identifier) + L"-" + *sid;
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + base;
  UserOnlySecurity security(*sid);
  Handle mutex(CreateMutexW(security.ok() ? &security.attributes : nullptr, FALSE, (L"Local\\" + base).c_str()));
  const bool exists = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_ACCESS_DENIED;
  if (mutex && !exists) {
    auto guard = std::make_unique<Win32SingleInstance>(std::move(mutex), pipe_name, *sid, std::move(on_second));
    if (guard->listen()) claim.guard = std::move(guard);
    return claim;
  }
  claim.handed_over = hand_over(pipe_name, *sid);
  return claim;
}

}  // namespace kestrova::platform
