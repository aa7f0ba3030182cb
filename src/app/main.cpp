#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"

int main() {
  int code = kestrova::app::run({kestrova::platform::embedded_assets(), {}});
  // Nothing of the program's own runs at exit: a recording in progress is simply dropped.
  std::fflush(nullptr);
  std::_Exit(code);
}
