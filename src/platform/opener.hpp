#pragma once
// Opening an address with the desktop's default handler.
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

// Whether the opener serves the address: "http://", "https://", "mailto:" or "tel:" followed by
// at least one character, with no control characters or spaces anywhere.
bool openable_address(std::string_view url);

class Opener {
 public:
  virtual ~Opener() = default;
  // Refuses addresses that `openable_address` rejects. Never runs a shell.
  virtual Status open_url(std::string_view url) = 0;
};

}  // namespace kestrova::platform
