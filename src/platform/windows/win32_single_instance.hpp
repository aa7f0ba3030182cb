#pragma once
#include <string_view>

#include "platform/single_instance.hpp"

namespace kestrova::platform {

// One running instance per identifier and user: a named mutex in the session's namespace and a
// named pipe, both named for the identifier and the user's SID. Only the same user may open the
// pipe, and a later launch talks only to a pipe server of its own user. A running instance that
// cannot be reached within about two seconds counts as none (this process then runs without a
// guard). A later launch lets the running instance take the foreground before it hands over.
// `on_second` runs on the guard's thread.
InstanceClaim make_win32_single_instance(std::string_view identifier, SecondInstanceHandler on_second);

}  // namespace kestrova::platform
