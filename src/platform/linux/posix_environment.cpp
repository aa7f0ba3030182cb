#include <cstdlib>
#include <string>

#include "platform/linux/posix_environment.hpp"

namespace kestrova::platform {

namespace {
class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }
};
}  // namespace

std::unique_ptr<Environment> make_posix_environment() { return std::make_unique<PosixEnvironment>(); }

}  // namespace kestrova::platform
