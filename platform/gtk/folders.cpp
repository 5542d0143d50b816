#include "platform/core/folders.h"

#include <cstdlib>

#include <glib.h>

namespace merrowin::platform {
namespace {

// An XDG base-directory variable counts only when it holds an absolute path.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
    return std::filesystem::path(g_get_home_dir()) / fallback_below_home;
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::expected<std::filesystem::path, std::string> roaming_data_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

}  // namespace merrowin::platform
