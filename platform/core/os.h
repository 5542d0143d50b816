#pragma once

#include <string_view>

namespace merrowin::platform {

// The operating system's name as the shell reports it to pages and in its log.
#ifdef _WIN32
inline constexpr std::string_view OS_NAME = "windows";
#else
inline constexpr std::string_view OS_NAME = "linux";
#endif

}  // namespace merrowin::platform
