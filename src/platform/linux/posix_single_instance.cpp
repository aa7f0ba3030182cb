#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/files.hpp"
#include "platform/linux/posix_single_instance.hpp"

namespace kestrova::platform {

namespace {
constexpr std::string_view HELLO = "show\n";
constexpr std::string_view ACK = "ok\n";
constexpr int HAND_OVER_TIMEOUT_MS = 2000;

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// Reads until `expected` arrived or the peer stops; true when it matches.
bool read_exact(int fd, std::string_view expected, int timeout_ms) {
  std::string got;
  char buf[16];
  while (got.size() < expected.size()) {
    if (!wait_readable(fd, timeout_ms)) return false;
    ssize_t n = read(fd, buf, std::min(sizeof buf, expected.size() - got.size()));
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got == expected;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

class UnixSingleInstance final : public SingleInstance {
 public:
  UnixSingleInstance(int lock_fd, int listen_fd, SecondInstanceHandler handler)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~UnixSingleInstance() override {
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
    close(lock_fd_);
  }

 private:
  void serve() {
    while (!stopping_) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Only launches of the same user may bring the window up.
      if (same_user(fd) && read_exact(fd, HELLO, HAND_OVER_TIMEOUT_MS)) {
        write_all(fd, ACK);
        if (handler_) handler_();
      }
      close(fd);
    }
  }

  int lock_fd_;
  int listen_fd_;
  SecondInstanceHandler handler_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

bool hand_over(const std::filesystem::path& socket_path) {
  sockaddr_un addr;
  if (!socket_address(socket_path, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && same_user(fd) &&
            write_all(fd, HELLO) && read_exact(fd, ACK, HAND_OVER_TIMEOUT_MS);
  close(fd);
  return ok;
}
}  // namespace

Result<std::filesystem::path> instance_folder(const Environment& env, std::string_view identifier) {
  std::filesystem::path base;
  auto runtime = env.get("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && runtime->front() == '/')
    base = std::filesystem::path(*runtime) / std::string(identifier);
  else
    base = std::filesystem::temp_directory_path() / (std::string(identifier) + "-" + std::to_string(getuid()));
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("failed to create instance folder: " + files::os_error_text(errno));
  struct stat st{};
  if (lstat(base.c_str(), &st) != 0) return fail("failed to read instance folder: " + files::os_error_text(errno));
  // Someone else's folder or a link could let another user answer for us.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return fail("instance folder is not a folder of this user");
  if ((st.st_mode & 0777) != 0700 && chmod(base.c_str(), 0700) != 0)
    return fail("failed to restrict instance folder: " + files::os_error_text(errno));
  return base;
}

InstanceClaim claim_single_instance(const std::filesystem::path& folder, SecondInstanceHandler on_second) {
  const auto lock_path = folder / "instance.lock";
  const auto socket_path = folder / "instance.sock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return {};
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    // A holder that does not answer counts as none: this launch runs unguarded.
    return {nullptr, hand_over(socket_path)};
  }
  sockaddr_un addr;
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || !socket_address(socket_path, addr)) {
    if (listen_fd >= 0) close(listen_fd);
    return {std::make_unique<UnixSingleInstance>(lock_fd, -1, nullptr), false};
  }
  unlink(socket_path.c_str());  // left by a holder that ended without cleaning up; we hold the lock
  if (bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd, 8) != 0) {
    close(listen_fd);
    listen_fd = -1;
  }
  return {std::make_unique<UnixSingleInstance>(lock_fd, listen_fd, std::move(on_second)), false};
}

InstanceClaim make_posix_single_instance(const Environment& env, std::string_view identifier,
                                         SecondInstanceHandler on_second) {
  auto folder = instance_folder(env, identifier);
  if (!folder) return {};
  return claim_single_instance(*folder, std::move(on_second));
}

}  // namespace kestrova::platform
