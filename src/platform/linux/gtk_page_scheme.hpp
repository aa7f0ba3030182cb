#pragma once
// The "kestrova" scheme that serves the embedded page to the web views, with its security headers.
#include <webkit2/webkit2.h>

#include <span>
#include <string_view>

#include "platform/assets.hpp"

namespace kestrova::platform {

inline constexpr const char* SCHEME = "kestrova";
inline constexpr std::string_view ORIGIN = "kestrova://app/";

// Whether the address is one of the embedded page's.
bool in_origin(const char* uri);

// Answers a request of the scheme from the asset table. Main thread.
void serve_asset(WebKitURISchemeRequest* request, std::span<const EmbeddedAsset> assets);

}  // namespace kestrova::platform
