#include "platform/files.hpp"

#include <charconv>

namespace kestrova::files {

std::filesystem::path temporary_path(const std::filesystem::path& target, unsigned long pid, unsigned long n) {
  auto tmp = target;
  tmp += ".tmp-" + std::to_string(pid) + "-" + std::to_string(n);
  return tmp;
}

std::optional<unsigned long> temporary_writer(const std::filesystem::path& target, const std::filesystem::path& file) {
  const std::string prefix = path_to_utf8(target.filename()) + ".tmp-";
  const std::string name = path_to_utf8(file.filename());
  if (!std::string_view(name).starts_with(prefix)) return std::nullopt;
  const char* p = name.data() + prefix.size();
  const char* end = name.data() + name.size();
  auto digits = [&](unsigned long& value) {
    if (p == end || *p < '0' || *p > '9') return false;
    auto r = std::from_chars(p, end, value);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    return true;
  };
  unsigned long pid = 0, n = 0;
  if (!digits(pid) || p == end || *p++ != '-' || !digits(n) || p != end) return std::nullopt;
  return pid;
}

}  // namespace kestrova::files
