#pragma once
// The provider's stand-in (tests/stand_in), built for the host and run beside Wine through
// unix_tools. KESTROVA_HOST_STAND_IN names its Unix path.
#include <windows.h>

#include <atomic>
#include <string>

#include "unix_tools.hpp"
#include "win32_test_support.hpp"

namespace win32_test {

class HostStandIn {
 public:
  // `args` as the stand-in takes them (--listen, --key, --cert ...); --log and --ready-file are
  // added here. Waits up to ten seconds for it to listen.
  explicit HostStandIn(const std::string& args) {
    static std::atomic<int> counter{0};
    base_ = "/tmp/kestrova-stand-in-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    unix_tools::run("rm -f " + base_ + ".*");
    unix_tools::run(std::string(KESTROVA_HOST_STAND_IN) + " " + args + " --log " + log_path() + " --ready-file " +
                        base_ + ".ready > " + base_ + ".out 2>&1 & echo $! > " + base_ + ".pid",
                    5000);
    for (int i = 0; i < 500 && origin_.empty(); ++i) {
      origin_ = read_text(unix_tools::windows_path(base_ + ".ready"));
      if (origin_.empty()) Sleep(20);
    }
  }
  ~HostStandIn() { unix_tools::run("kill $(cat " + base_ + ".pid); rm -f " + base_ + ".*"); }
  HostStandIn(const HostStandIn&) = delete;
  HostStandIn& operator=(const HostStandIn&) = delete;

  // "http(s)://HOST:PORT" once it listens; empty when it did not start.
  const std::string& origin() const { return origin_; }
  // What it wrote to its standard output and error (why it did not start).
  std::string output() const { return read_text(unix_tools::windows_path(base_ + ".out")); }
  // Its request log (Unix path): one JSON line per request.
  std::string log_path() const { return base_ + ".log"; }
  std::string log() const { return read_text(unix_tools::windows_path(log_path())); }

 private:
  std::string base_;
  std::string origin_;
};

}  // namespace win32_test
