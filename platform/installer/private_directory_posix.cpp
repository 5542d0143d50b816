#include "platform/installer/private_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace merrowin::platform::installer {

std::expected<std::filesystem::path, std::string> create_private_temp_directory(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(error.message());
    // mkdtemp makes the directory with mode 0700 and fails rather than reuse a name.
    std::string name_template = (parent / prefix).string() + "XXXXXX";
    if (mkdtemp(name_template.data()) == nullptr) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return std::filesystem::path(name_template);
}

}  // namespace merrowin::platform::installer
