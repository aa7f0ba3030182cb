#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"

int main() {
  int code = kestrova::app::run(kestrova::app::platform_facilities(), {kestrova::platform::embedded_assets(), {}});
  // Nothing of the program's own runs at exit: workers still inside a request or a recording are
  // simply dropped, with every module still alive under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
