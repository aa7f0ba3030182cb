#pragma once
// File helpers with the operating system's error text as the failure.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::files {

// The whole file, or the OS error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads the file from the start in pieces of at most `chunk_bytes`, handing each to `on_chunk` in
// order (the view is valid only during the call). Memory stays at one piece, whatever the file's
// size. On a failure the pieces already handed over were real; the error is the OS text.
Status read_file_chunks(const std::filesystem::path& path, std::size_t chunk_bytes,
                        const std::function<void(std::string_view)>& on_chunk);

// Creates the folder and every missing parent.
Status create_directories(const std::filesystem::path& dir);

// Writes the bytes to a temporary file in the same folder and renames it over `path`, so a reader
// or a crash never meets a partly written file; on failure the old file is left as it was.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Appends the bytes with one write call (O_APPEND), creating the file when missing.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

// Which step of append_line failed.
enum class AppendStep { Open, Write };

struct AppendLineError {
  AppendStep step = AppendStep::Write;
  std::string message;  // the OS error text
};

// Appends one line (the caller ends it with "\n") to a line-oriented file with one write call,
// creating the file when missing. When the file is not empty and its last byte is not "\n" (a
// line cut short by a crash), the write starts with "\n" so the new line stays whole.
std::expected<void, AppendLineError> append_line(const std::filesystem::path& path, std::string_view line);

// The OS text for an errno value.
std::string os_error_text(int error_number);

}  // namespace kestrova::files
