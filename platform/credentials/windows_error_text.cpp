/*
 * Turns a Windows error code into a StoreFailure that pairs the number with readable text: four
 * known codes give their symbolic names, and another code, say 5, gives "Windows error code 5".
 */
#include <fmt/format.h>

#include "platform/credentials/credential_store.h"

namespace merrowin::platform {

std::string windows_error_text(std::uint32_t code) {
    switch (code) {
        case WINDOWS_ERROR_INVALID_PARAMETER: return "Windows ERROR_INVALID_PARAMETER";
        case WINDOWS_ERROR_INVALID_FLAGS: return "Windows ERROR_INVALID_FLAGS";
        case WINDOWS_ERROR_NO_SUCH_LOGON_SESSION: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
        case WINDOWS_ERROR_BAD_USERNAME: return "Windows ERROR_BAD_USERNAME";
        default: return fmt::format("Windows error code {}", code);
    }
}

StoreFailure windows_failure(std::uint32_t code) {
    return {code, windows_error_text(code)};
}

}  // namespace merrowin::platform
