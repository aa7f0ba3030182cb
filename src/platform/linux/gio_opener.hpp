#pragma once
#include <memory>

#include "platform/opener.hpp"

namespace kestrova::platform {

// g_app_info_launch_default_for_uri: the desktop's default handler, given the address as one
// argument; no shell is involved.
std::unique_ptr<Opener> make_gio_opener();

}  // namespace kestrova::platform
