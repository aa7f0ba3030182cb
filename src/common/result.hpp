#pragma once
// Fallible operations return the value or the error text.
#include <expected>
#include <string>

namespace kestrova {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace kestrova
