// Matching text against a pattern with wildcards, as window labels in the permission table and
// host names in the system's proxy exceptions are written.
#pragma once

#include <string_view>

namespace merrowin {

struct WildcardRules {
    // '?' stands for any one character (otherwise it is itself).
    bool question_mark = false;
    // 'A' and 'a' are the same; other bytes compare as they are.
    bool ignore_ascii_case = false;
};

// Whether `text` matches `pattern` whole, '*' standing for any run of characters, the empty one
// included. Linear in the text per '*' of the pattern: no pattern can make it blow up.
[[nodiscard]] bool wildcard_matches(std::string_view pattern, std::string_view text,
                                    WildcardRules rules = {});

}  // namespace merrowin
