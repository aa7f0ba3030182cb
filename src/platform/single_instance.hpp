#pragma once
// One running instance per application identifier and user.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "platform/environment.hpp"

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

// The folder holding the lock file and the socket: $XDG_RUNTIME_DIR/<identifier>, else a folder
// under the temp folder named for the user. Created with mode 0700.
Result<std::filesystem::path> instance_folder(const Environment& env, std::string_view identifier);

// Takes the lock in `folder` or hands over to its holder. A holder that cannot be reached counts
// as none (this process then runs without a guard). Only peers of the same user are accepted.
InstanceClaim claim_single_instance(const std::filesystem::path& folder, SecondInstanceHandler on_second);

}  // namespace kestrova::platform
