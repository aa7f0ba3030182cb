#pragma once
// Running the desktop session's own Unix tools (paplay, pactl, espeak-ng) from a test under Wine,
// which starts Unix programs through CreateProcess. Paths of Unix files are reached from the
// Windows side through drive Z:, which Wine maps to "/".
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows/utf16.hpp"

namespace unix_tools {

// A Unix path as the Windows side sees it.
inline std::filesystem::path windows_path(const std::string& unix_path) {
  std::wstring out = L"Z:";
  for (wchar_t c : kestrova::platform::windows::to_utf16(unix_path)) out += c == L'/' ? L'\\' : c;
  return out;
}

// Runs a Unix command line (through /bin/sh) and waits for it, at most `timeout_ms`. Answers the
// exit code, or none when it could not be started or did not end in time. Wine cannot wait for a
// Unix process, so the command writes its exit code to a file that is polled for.
inline std::optional<int> run(const std::string& command, DWORD timeout_ms = 20'000) {
  static std::atomic<int> counter{0};
  const std::string done =
      "/tmp/kestrova-unix-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + ".rc";
  // Wine hands Unix programs the Windows PATH.
  const std::string script = "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; (" + command + "); echo $? > " + done +
                             ".part; mv " + done + ".part " + done;
  std::string quoted;
  for (char c : script) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::wstring line = kestrova::platform::windows::to_utf16("/bin/sh -c \"" + quoted + "\"");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return std::nullopt;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const auto rc_file = windows_path(done);
  for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
    std::ifstream in(rc_file);
    int code = 0;
    if (in && in >> code) {
      in.close();
      std::error_code ignored;
      std::filesystem::remove(rc_file, ignored);
      return code;
    }
    Sleep(20);
  }
  return std::nullopt;
}

// The sink that feeds the session's virtual microphone.
inline std::string vmic_sink() {
  const char* sink = std::getenv("KESTROVA_VMIC_SINK");
  return sink ? sink : "vmic_sink";
}

}  // namespace unix_tools
