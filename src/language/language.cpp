/*
 * Picks the language for the shell's own texts by looking at one tag only. The platform's list
 * goes through first_language, the tag it yields through lower_case, and the result is compared
 * with the known prefixes. A step that yields nothing ends in false, which means English.
 */
#include "language/language.h"

#include <unicase.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/core/languages.h"

namespace merrowin::language {
namespace {

// The first piece of the list that is neither empty nor broken UTF-16, as UTF-8.
std::optional<std::string> first_language(std::u16string_view list) {
    while (!list.empty()) {
        auto end = list.find(u'\0');
        std::u16string_view piece = list.substr(0, end);
        // The piece is cut off before it is checked, so each continue still moves forward. A last
        // piece without a NUL empties the list, because npos + 1 would wrap to 0 and loop forever.
        list.remove_prefix(end == std::u16string_view::npos ? list.size() : end + 1);
        if (piece.empty()) continue;
        const auto* units = reinterpret_cast<const std::uint16_t*>(piece.data());
        if (u16_check(units, piece.size()) != nullptr) continue;
        std::size_t length = 0;
        // Given no result buffer, libunistring allocates one with malloc, hence std::free.
        std::unique_ptr<std::uint8_t, decltype(&std::free)> text(
            u16_to_u8(units, piece.size(), nullptr, &length), &std::free);
        if (!text) continue;
        return std::string(reinterpret_cast<const char*>(text.get()), length);
    }
    return std::nullopt;
}

std::optional<std::string> lower_case(std::string_view text) {
    std::size_t length = 0;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> lowered(
        u8_tolower(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr, nullptr, nullptr,
                   &length),
        &std::free);
    if (!lowered && length != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(lowered.get()), length);
}

}  // namespace

bool prefers_norwegian(const std::expected<std::u16string, std::string>& languages) {
    if (!languages) return false;
    auto first = first_language(*languages);
    if (!first) return false;
    auto lowered = lower_case(*first);
    if (!lowered) return false;
    // For "nn-NO", "en-US" the tag becomes "nn-no" and matches "nn"; for "en-US", "nb-NO" the
    // answer is false, as the second tag is not looked at.
    for (auto prefix : NORWEGIAN_LANGUAGE_PREFIXES) {
        if (lowered->starts_with(prefix)) return true;
    }
    return false;
}

bool prefers_norwegian() {
    return prefers_norwegian(platform::preferred_ui_languages());
}

}  // namespace merrowin::language
