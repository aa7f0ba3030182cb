// The program with the Windows facilities and the page-less Win32 shell in place of the web-view
// host: everything runs except the page.
#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"
#include "platform/windows/win32_shell.hpp"

int main() {
  auto facilities = kestrova::app::platform_facilities();
  facilities.make_shell = [](kestrova::app::ShellHandlers handlers)
      -> kestrova::Result<std::unique_ptr<kestrova::platform::Shell>> {
    return kestrova::platform::make_win32_shell(std::move(handlers));
  };
  int code = kestrova::app::run(std::move(facilities), {});
  std::fflush(nullptr);
  std::_Exit(code);
}
