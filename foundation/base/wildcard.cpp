#include "foundation/base/wildcard.h"

#include "foundation/base/ascii.h"

namespace merrowin {

bool wildcard_matches(std::string_view pattern, std::string_view text, WildcardRules rules) {
    auto same = [&](char in_pattern, char in_text) {
        if (rules.question_mark && in_pattern == '?') return true;
        return rules.ignore_ascii_case ? ascii_lower(in_pattern) == ascii_lower(in_text) : in_pattern == in_text;
    };
    // One backtrack point, the latest '*': on a mismatch it takes one more character of the text.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && same(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace merrowin
