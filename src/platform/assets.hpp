#pragma once
// The page assets compiled into the executable, served by exact path.
#include <cstddef>
#include <span>
#include <string_view>

namespace kestrova::platform {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  const unsigned char* data;
  std::size_t size;
};

// The table generated at build time.
std::span<const EmbeddedAsset> embedded_assets();

// The asset at exactly this request path, or nullptr. Paths with "..", "%", "\\" or "//" never
// match, so nothing outside the table can be named.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The Content-Type for a path, by its extension ("text/html; charset=utf-8", ...).
std::string_view mime_type_for(std::string_view path);

// The Content-Security-Policy sent with every asset. The page's browser tests read this literal
// and serve the page under it.
inline constexpr std::string_view PAGE_CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' data:";

}  // namespace kestrova::platform
