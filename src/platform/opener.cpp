#include "platform/opener.hpp"

#include <array>

namespace kestrova::platform {

bool openable_address(std::string_view url) {
  constexpr std::array<std::string_view, 4> prefixes = {"http://", "https://", "mailto:", "tel:"};
  bool known = false;
  for (auto p : prefixes)
    if (url.size() > p.size() && url.substr(0, p.size()) == p) known = true;
  if (!known) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace kestrova::platform
