#include "platform/linux/gio_opener.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/web_engine_environment.hpp"

namespace kestrova::platform {

namespace {
class GioOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override {
    std::string u(url);
    if (!openable_address(u) || !g_uri_is_valid(u.c_str(), G_URI_FLAGS_NONE, nullptr))
      return fail("Not allowed to open url " + u);
    // The handler gets the user's environment, not the settings made for our own processes.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : variables_for_this_program_only()) g_app_launch_context_unsetenv(context, name.c_str());
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(u.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
      std::string why = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail("failed to open url: " + why);
    }
    return {};
  }
};
}  // namespace

std::unique_ptr<Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace kestrova::platform
