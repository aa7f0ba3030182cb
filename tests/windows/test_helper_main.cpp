// A second process for the Windows back-end tests:
//   kestrova_test_helper claim IDENTIFIER   exit 0: handed over to a running instance;
//                                           3: became the instance; 4: ran unguarded
//   kestrova_test_helper record-args FILE ARGS...   writes ARGS (UTF-8, one a line) to FILE,
//                                                   which appears whole
//   kestrova_test_helper edit TITLE                 an edit control in a frame in front, until closed
//   kestrova_test_helper trust-ca|distrust-ca PEM   adds the certificate to the user's trusted
//                                                   roots, or removes it; exit 0 when done
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win32_autostart.hpp"
#include "platform/windows/win32_opener.hpp"
#include "platform/windows/win32_single_instance.hpp"

using namespace kestrova::platform;

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"claim") {
    auto claim = make_win32_single_instance(windows::to_utf8(argv[2]), [] {});
    if (claim.handed_over) return 0;
    return claim.guard ? 3 : 4;
  }
  if (mode == L"record-args") {
    // Written beside FILE and renamed once closed: a test that sees FILE sees all of it, and may
    // remove it at once (an open file cannot be removed).
    const std::filesystem::path file(argv[2]);
    const std::filesystem::path part = file.wstring() + L".part";
    {
      std::ofstream out(part, std::ios::binary);
      for (int i = 3; i < argc; ++i) out << windows::to_utf8(argv[i]) << "\n";
      if (!out.flush()) return 1;
    }
    return MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
  }
  if (mode == L"edit") {
    // A frame with the title holding an edit control: the edit control keeps its text to itself,
    // so the frame is what other programs find by its title.
    WNDCLASSW wc{};
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestrovaPasteTarget";
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_SETFOCUS) {
        if (HWND child = GetWindow(h, GW_CHILD)) SetFocus(child);
        return 0;
      }
      if (m == WM_DESTROY) PostQuitMessage(0);
      return DefWindowProcW(h, m, w, l);
    };
    RegisterClassW(&wc);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, argv[2], WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 420, 180,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    HWND edit = frame ? CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 400, 140, frame,
                                        nullptr, wc.hInstance, nullptr)
                      : nullptr;
    if (!edit) return 1;
    SetForegroundWindow(frame);
    SetFocus(edit);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return 0;
  }
  if (mode == L"trust-ca" || mode == L"distrust-ca") {
    // In a process of its own: a process's chain engine keeps the roots it found when it began.
    std::ifstream in(std::filesystem::path(argv[2]), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string der(pem.size(), '\0');
    DWORD size = static_cast<DWORD>(der.size());
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr))
      return 1;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!root) return 1;
    bool done = false;
    if (mode == L"trust-ca") {
      done = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (PCCERT_CONTEXT given = CertCreateCertificateContext(X509_ASN_ENCODING,
                                                                   reinterpret_cast<const BYTE*>(der.data()), size)) {
      PCCERT_CONTEXT stored = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, given, nullptr);
      done = !stored || CertDeleteCertificateFromStore(stored);
      CertFreeCertificateContext(given);
    }
    CertCloseStore(root, 0);
    return done ? 0 : 1;
  }
  return 2;
}
