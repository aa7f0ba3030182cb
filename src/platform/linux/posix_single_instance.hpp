#pragma once
// One instance per identifier and user: a lock file (flock) and a Unix socket in a folder of the
// user's own.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "platform/environment.hpp"
#include "platform/single_instance.hpp"

namespace kestrova::platform {

// The folder holding the lock file and the socket: $XDG_RUNTIME_DIR/<identifier>, else a folder
// under the temp folder named for the user. Created with mode 0700.
Result<std::filesystem::path> instance_folder(const Environment& env, std::string_view identifier);

// Takes the lock in `folder` or hands over to its holder. A holder that cannot be reached counts
// as none (this process then runs without a guard). Only peers of the same user are accepted.
InstanceClaim claim_single_instance(const std::filesystem::path& folder, SecondInstanceHandler on_second);

// Both in one: the claim in the instance folder of `identifier`; without such a folder the
// process runs unguarded. `on_second` runs on the guard's thread.
InstanceClaim make_posix_single_instance(const Environment& env, std::string_view identifier,
                                         SecondInstanceHandler on_second);

}  // namespace kestrova::platform
