// File helpers over the Win32 file API; failures carry the system's text for GetLastError.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

#include "platform/files.hpp"
#include "platform/windows/utf16.hpp"

namespace kestrova::files {

std::string os_error_text(int error_number) {
  return platform::windows::windows_error_text(static_cast<unsigned long>(error_number));
}

namespace {

std::unexpected<std::string> last_error() { return fail(os_error_text(static_cast<int>(GetLastError()))); }

// Closes the handle when it goes out of scope.
struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit FileHandle(HANDLE handle) : h(handle) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return h != INVALID_HANDLE_VALUE; }
  bool close() {
    if (!valid()) return true;
    const bool ok = CloseHandle(h) != 0;
    h = INVALID_HANDLE_VALUE;
    return ok;
  }
};

HANDLE open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One WriteFile call for the whole buffer; a short write is an error.
Status write_once(HANDLE h, std::string_view bytes) {
  if (bytes.size() > MAXDWORD) return fail("write of more than 4 GiB");
  DWORD written = 0;
  if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return last_error();
  if (written != bytes.size()) return fail("short write");
  return {};
}

}  // namespace

Status read_file_chunks(const std::filesystem::path& path, std::size_t chunk_bytes,
                        const std::function<void(std::string_view)>& on_chunk) {
  FileHandle f(open_file(path, GENERIC_READ, OPEN_EXISTING));
  if (!f.valid()) return last_error();
  std::string buffer(std::min<std::size_t>(std::max<std::size_t>(chunk_bytes, 1), MAXDWORD), '\0');
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return last_error();
    if (n == 0) return {};
    on_chunk(std::string_view(buffer.data(), n));
  }
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  if (auto read = read_file_chunks(path, 65536, [&](std::string_view piece) { out.append(piece); }); !read)
    return std::unexpected(read.error());
  return out;
}

Status create_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return fail(os_error_text(static_cast<int>(err)));
  }
  if (err != ERROR_PATH_NOT_FOUND || !dir.has_relative_path() || dir.parent_path() == dir)
    return fail(os_error_text(static_cast<int>(err)));
  if (auto parent = files::create_directories(dir.parent_path()); !parent) return parent;
  if (CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return last_error();
}

namespace {
// A process that has exited but whose handle someone still holds counts as gone.
bool process_running(unsigned long pid) {
  if (pid > MAXDWORD) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
  const unsigned long self = GetCurrentProcessId();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto writer = temporary_writer(target, it->path());
    if (!writer || *writer == self || process_running(*writer)) continue;
    DeleteFileW(it->path().c_str());  // best effort: the next save tries again
  }
}
}  // namespace

namespace {
// A virus scanner or the search indexer may hold the target or the new file for a moment after
// it was written: a sharing or access failure of the replace is tried again for about a second.
constexpr DWORD REPLACE_RETRY_MS = 1000;

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  DWORD waited = 0, pause = 10;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) || waited >= REPLACE_RETRY_MS) {
      SetLastError(err);
      return false;
    }
    Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(pause * 2, 200);
  }
}
}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  const auto tmp = temporary_path(path, GetCurrentProcessId(), counter++);
  Status written;
  {
    FileHandle f(open_file(tmp, GENERIC_WRITE, CREATE_ALWAYS));
    if (!f.valid()) return last_error();
    written = write_once(f.h, bytes);
    if (written && !FlushFileBuffers(f.h)) written = last_error();
    if (!f.close() && written) written = last_error();
  }
  if (written && !replace_file(tmp, path)) written = last_error();
  if (!written) {
    DeleteFileW(tmp.c_str());
    return written;
  }
  remove_stale_temporaries(path);
  return written;
}

Status append_file(const std::filesystem::path& path, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
  FileHandle f(open_file(path, FILE_APPEND_DATA, OPEN_ALWAYS));
  if (!f.valid()) return last_error();
  return write_once(f.h, bytes);
}

std::expected<void, AppendLineError> append_line(const std::filesystem::path& path, std::string_view line) {
  auto error = [](AppendStep step, std::string message) {
    return std::unexpected(AppendLineError{step, std::move(message)});
  };
  FileHandle f(open_file(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS));
  if (!f.valid()) return error(AppendStep::Open, last_error().error());
  LARGE_INTEGER size{};
  char last = '\n';
  if (!GetFileSizeEx(f.h, &size)) return error(AppendStep::Open, last_error().error());
  if (size.QuadPart > 0) {
    OVERLAPPED at{};
    const unsigned long long offset = static_cast<unsigned long long>(size.QuadPart) - 1;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(f.h, &last, 1, &n, &at)) return error(AppendStep::Open, last_error().error());
    if (n != 1) return error(AppendStep::Open, "short read");
  }
  std::string bytes;
  if (last != '\n') bytes += '\n';
  bytes += line;
  if (auto w = write_once(f.h, bytes); !w) return error(AppendStep::Write, w.error());
  return {};
}

}  // namespace kestrova::files
