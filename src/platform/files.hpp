#pragma once
// File helpers with the operating system's error text as the failure.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::files {

// The whole file, or the OS error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and every missing parent.
Status create_directories(const std::filesystem::path& dir);

// Writes the bytes to a temporary file in the same folder and renames it over `path`, so a reader
// or a crash never meets a partly written file; on failure the old file is left as it was.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Appends the bytes with one write call (O_APPEND), creating the file when missing.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

// The OS text for an errno value.
std::string os_error_text(int error_number);

}  // namespace kestrova::files
