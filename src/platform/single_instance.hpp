#pragma once
// One running instance per application identifier and user.
#include <functional>
#include <memory>
#include <string_view>

namespace kestrova::platform {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

struct InstanceClaim {
  // Set when this process is the running instance; keep it alive for the process's lifetime.
  std::unique_ptr<SingleInstance> guard;
  // True when a running instance was reached and told about this launch: exit now.
  bool handed_over = false;
};

// Called on a thread of the guard each time a later launch of the same user hands over.
using SecondInstanceHandler = std::function<void()>;

}  // namespace kestrova::platform
