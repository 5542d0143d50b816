// Outside text quoted for an error message: a JSON string literal, so control characters are
// escaped and bytes that are not UTF-8 are replaced (U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace merrowin::updater {

[[nodiscard]] std::string quote(std::string_view text);

}  // namespace merrowin::updater
