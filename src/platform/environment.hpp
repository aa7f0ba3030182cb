#pragma once
// Reading the process environment. A variable that is present with an empty value is present.
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // Thread-safe; read again at every call.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

}  // namespace kestrova::platform
