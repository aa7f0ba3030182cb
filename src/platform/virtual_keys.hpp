#pragma once
// Windows virtual-key codes, the terms in which the core speaks of keys on every OS. The names
// carry a _KEY suffix because <windows.h> defines the bare names as macros, and it reaches core
// files on Windows through asio.
#include <cstdint>

namespace kestrova::platform {

inline constexpr std::uint16_t VK_SHIFT_KEY = 0x10;    // either Shift key
inline constexpr std::uint16_t VK_CONTROL_KEY = 0x11;  // either Ctrl key
inline constexpr std::uint16_t VK_MENU_KEY = 0x12;     // either Alt key
inline constexpr std::uint16_t VK_ESCAPE_KEY = 0x1B;
inline constexpr std::uint16_t VK_INSERT_KEY = 0x2D;
inline constexpr std::uint16_t VK_V_KEY = 0x56;
inline constexpr std::uint16_t VK_RMENU_KEY = 0xA5;  // Right Alt

}  // namespace kestrova::platform
