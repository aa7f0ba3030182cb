#pragma once
// File helpers with the operating system's error text as the failure.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::files {

// Paths to and from UTF-8 text. A path made straight from a std::string takes the bytes in the
// system's narrow encoding, which on Windows is not UTF-8.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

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
// or a crash never meets a partly written file; on failure the old file is left as it was. After
// a successful rename it removes the temporary files of `path` that writers which no longer run
// left behind (killed between writing and renaming); those of running processes stay.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The temporary file write_file_atomic uses for `target`: "<name>.tmp-<pid>-<n>" beside it.
std::filesystem::path temporary_path(const std::filesystem::path& target, unsigned long pid, unsigned long n);
// The writer's process id when `file` is named as a temporary file of `target`, else none.
std::optional<unsigned long> temporary_writer(const std::filesystem::path& target, const std::filesystem::path& file);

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

// The OS text for an error number (errno on POSIX, a GetLastError code on Windows).
std::string os_error_text(int error_number);

}  // namespace kestrova::files
