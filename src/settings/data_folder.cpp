#include "settings/data_folder.hpp"

#include "platform/files.hpp"

namespace kestrova::settings {

namespace {
std::optional<std::filesystem::path> xdg_data_home(const platform::Environment& env) {
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) return files::path_from_utf8(*xdg);
  if (auto home = env.get("HOME"); home && !home->empty())
    return files::path_from_utf8(*home) / ".local" / "share";
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> data_folder(const platform::Environment& env) {
  if (auto v = env.get("LOCALAPPDATA")) return files::path_from_utf8(*v) / "Kestrova";
  if (auto v = env.get("APPDATA")) return files::path_from_utf8(*v) / "Kestrova";
#ifndef _WIN32
  // Linux desktops set neither variable.
  if (auto x = xdg_data_home(env)) return *x / "Kestrova";
#endif
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_folder(const platform::Environment& env) {
#ifdef _WIN32
  if (auto v = env.get("APPDATA"); v && !v->empty()) return files::path_from_utf8(*v) / "com.halvorn.kestrova";
  return std::nullopt;
#else
  if (auto x = xdg_data_home(env)) return *x / "com.halvorn.kestrova";
  return std::nullopt;
#endif
}

std::function<std::optional<std::filesystem::path>()> data_folder_lookup(const platform::Environment& env) {
  return [&env] { return data_folder(env); };
}

}  // namespace kestrova::settings
