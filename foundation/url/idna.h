// Domain to ASCII (UTS #46 ToASCII with the URL Standard's options) for domains that hold non-ASCII
// code points. ASCII domains never come here: for them the operation is ASCII lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace merrowin::url::detail {

// Appends the ASCII form of `domain` (valid UTF-8) to `out`; false when UTS #46 processing fails.
// The caller checks the result for forbidden domain code points and emptiness.
[[nodiscard]] bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace merrowin::url::detail
