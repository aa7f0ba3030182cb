
#include <system_error>

#include "platform/files.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace kestrova::platform {

namespace {
constexpr std::string_view ENTRY_NAME = "kestrova.desktop";

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(const Environment& env, std::filesystem::path exe) : env_(env), exe_(std::move(exe)) {}

  Result<bool> is_enabled() override {
    auto p = entry_path();
    if (!p) return fail(p.error());
    std::error_code ec;
    bool exists = std::filesystem::exists(*p, ec);
    if (ec) return fail("failed to read autostart entry: " + ec.message());
    return exists;
  }

  Status enable() override {
    auto p = entry_path();
    if (!p) return fail(p.error());
    if (auto r = files::create_directories(p->parent_path()); !r)
      return fail("failed to create autostart directory: " + r.error());
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Kestrova\n"
        "Exec=" + desktop_entry_exec(exe_.string()) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    if (auto r = files::write_file_atomic(*p, entry); !r) return fail("failed to write autostart entry: " + r.error());
    return {};
  }

  Status disable() override {
    auto p = entry_path();
    if (!p) return fail(p.error());
    std::error_code ec;
    std::filesystem::remove(*p, ec);
    if (ec) return fail("failed to remove autostart entry: " + ec.message());
    return {};
  }

 private:
  Result<std::filesystem::path> entry_path() const {
    auto config = env_.get("XDG_CONFIG_HOME");
    if (config && !config->empty() && config->front() == '/')
      return std::filesystem::path(*config) / "autostart" / ENTRY_NAME;
    auto home = env_.get("HOME");
    if (home && !home->empty()) return std::filesystem::path(*home) / ".config" / "autostart" / ENTRY_NAME;
    return fail("failed to locate the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  }

  const Environment& env_;
  std::filesystem::path exe_;
};
}  // namespace

std::string desktop_entry_exec(std::string_view path) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = path.find_first_of(reserved) != std::string_view::npos;
  std::string arg;
  if (quote) arg += '"';
  for (char c : path) {
    // Inside quotes these four are escaped with a backslash.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (quote) arg += '"';
  // The string-value escapes apply on top of the quoting: a backslash is written twice, control
  // characters as their escapes; a field code would start with %.
  std::string out;
  for (char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

std::unique_ptr<Autostart> make_xdg_autostart(const Environment& env, std::filesystem::path executable) {
  return std::make_unique<XdgAutostart>(env, std::move(executable));
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace kestrova::platform
