#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

namespace kestrova::files {

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

Result<std::string> read_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  bool bad = std::ferror(f);
  int err = errno;
  std::fclose(f);
  if (bad) return fail(os_error_text(err));
  return out;
}

Status read_file_chunks(const std::filesystem::path& path, std::size_t chunk_bytes,
                        const std::function<void(std::string_view)>& on_chunk) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(os_error_text(errno));
  std::string buf(chunk_bytes, '\0');
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) on_chunk(std::string_view(buf.data(), n));
    if (n < buf.size()) break;
  }
  bool bad = std::ferror(f);
  int err = errno;
  std::fclose(f);
  if (bad) return fail(os_error_text(err));
  return {};
}

Status create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

namespace {
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

namespace {
bool process_running(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const auto self = static_cast<unsigned long>(::getpid());
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto writer = temporary_writer(target, it->path());
    if (!writer || *writer == self || process_running(*writer)) continue;
    ::unlink(it->path().c_str());  // best effort: the next save tries again
  }
}
}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  const auto tmp = temporary_path(path, static_cast<unsigned long>(::getpid()), counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && std::rename(tmp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  remove_stale_temporaries(path);
  return written;
}

Status append_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  int err = errno;
  ::close(fd);
  if (n < 0) return fail(os_error_text(err));
  if (static_cast<std::size_t>(n) != bytes.size()) return fail("short write");
  return {};
}

std::expected<void, AppendLineError> append_line(const std::filesystem::path& path, std::string_view line) {
  auto error = [](AppendStep step, int err) { return std::unexpected(AppendLineError{step, os_error_text(err)}); };
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return error(AppendStep::Open, errno);
  std::string bytes;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) != 0 || (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1)) {
    int err = errno;
    ::close(fd);
    return error(AppendStep::Open, err);
  }
  if (last != '\n') bytes += '\n';
  bytes += line;
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  int err = errno;
  ::close(fd);
  if (n < 0) return error(AppendStep::Write, err);
  if (static_cast<std::size_t>(n) != bytes.size()) return std::unexpected(AppendLineError{AppendStep::Write, "short write"});
  return {};
}

}  // namespace kestrova::files
