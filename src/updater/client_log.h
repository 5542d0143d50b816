// The log target of the update client's own lines.
#pragma once

#include <string_view>

namespace merrowin::updater {

inline constexpr std::string_view CLIENT_LOG_TARGET = "merrowin_desktop::updater::client";

}  // namespace merrowin::updater
