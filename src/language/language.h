// Which language the shell's own texts speak (the update prompts, the failure page, the box for a
// shell that cannot start): Norwegian when the user's most preferred display language is a
// Norwegian one, English otherwise.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace merrowin::language {

inline constexpr std::array<std::string_view, 3> NORWEGIAN_LANGUAGE_PREFIXES{"nb", "nn", "no"};

// Applies the rule to a preferred-language list as the platform gives it: UTF-16 language tags,
// each ended by a NUL. Only the first non-empty, valid tag counts; it is lower-cased (full Unicode
// case mapping) and compared by its beginning. A failed query, like an empty list, means English.
[[nodiscard]] bool prefers_norwegian(const std::expected<std::u16string, std::string>& languages);

// The rule applied to the platform's preferred UI languages; never fails.
[[nodiscard]] bool prefers_norwegian();

}  // namespace merrowin::language
