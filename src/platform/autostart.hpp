#pragma once
// The current user's start-with-the-system entry for this program (no arguments).
#include "common/result.hpp"

namespace kestrova::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;  // succeeds when there is no entry
};

}  // namespace kestrova::platform
