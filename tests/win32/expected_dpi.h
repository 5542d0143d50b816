// The DPI the window tests' Wine prefix runs at: 96 unless CTest runs them again at another
// (tests/win32/run_at_dpi.sh sets MERROWIN_EXPECTED_DPI).
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

namespace merrowin::platform::win32 {

inline UINT expected_dpi() {
    const char* value = std::getenv("MERROWIN_EXPECTED_DPI");
    return value != nullptr ? static_cast<UINT>(std::stoul(value)) : USER_DEFAULT_SCREEN_DPI;
}

// `logical` pixels at `dpi`, rounded as the window rounds them.
inline LONG at_dpi(double logical, UINT dpi) {
    return static_cast<LONG>(logical * dpi / USER_DEFAULT_SCREEN_DPI + 0.5);
}

}  // namespace merrowin::platform::win32
