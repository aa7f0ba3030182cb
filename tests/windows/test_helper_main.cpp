// A second process for the Windows back-end tests:
//   kestrova_test_helper claim IDENTIFIER   exit 0: handed over to a running instance;
//                                           3: became the instance; 4: ran unguarded
//   kestrova_test_helper record-args FILE ARGS...   writes ARGS (UTF-8, one a line) to FILE
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <string>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win32_shell_facilities.hpp"

using namespace kestrova::platform;

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"claim") {
    auto claim = claim_win32_single_instance(windows::to_utf8(argv[2]), [] {});
    if (claim.handed_over) return 0;
    return claim.guard ? 3 : 4;
  }
  if (mode == L"record-args") {
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary);
    for (int i = 3; i < argc; ++i) out << windows::to_utf8(argv[i]) << "\n";
    return out ? 0 : 1;
  }
  return 2;
}
