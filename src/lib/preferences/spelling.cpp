/*
 * Turns the platform's preferred languages into dictionary names such as "en_GB".
 * spelling_languages cuts the NUL-separated list into tags, and dictionary_name reduces each to
 * language and region or rejects it. The result keeps the order of preference, holds no name twice
 * and is never empty.
 */
#include "lib/preferences/spelling.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>

namespace merrowin::shell {
namespace {

// The usual country of a language's dictionary when the tag names none.
const std::map<std::string, std::string, std::less<>> MAIN_REGION{{"en", "US"}, {"nb", "NO"}, {"nn", "NO"}};

// An empty text fails, where the standard all_of would accept it. The cast is needed because the
// ctype tests are undefined for negative char values.
bool all_of(std::string_view text, int (*test)(int)) {
    return !text.empty() && std::ranges::all_of(text, [&](char c) { return test(static_cast<unsigned char>(c)); });
}

// "nb-NO", "en-Latn-GB" and "no" as "nb_NO", "en_GB" and "nb_NO"; nothing for what is not a tag.
std::optional<std::string> dictionary_name(std::u16string_view tag) {
    std::string ascii;
    for (char16_t unit : tag) {
        // Checked before narrowing, which would otherwise turn U+0161 into 0x61, a plain "a".
        if (unit > 0x7f) return std::nullopt;
        ascii += static_cast<char>(unit);
    }
    std::vector<std::string> subtags;
    // The <= gives at least one subtag even for empty text, so front() below is valid; "nb-" gives
    // "nb" and "".
    for (std::size_t start = 0; start <= ascii.size();) {
        auto end = ascii.find_first_of("-_", start);
        if (end == std::string::npos) end = ascii.size();
        subtags.push_back(ascii.substr(start, end - start));
        start = end + 1;
    }
    std::string language = subtags.front();
    if (language.size() < 2 || language.size() > 3 || !all_of(language, std::isalpha)) return std::nullopt;
    std::ranges::transform(language, language.begin(), [](unsigned char c) { return std::tolower(c); });
    // Must come before the region lookup, as MAIN_REGION has no entry for "no".
    if (language == "no") language = "nb";

    std::string region;
    // The first subtag shaped like a region wins: two letters or three digits. "Latn" in
    // "en-Latn-GB" has four letters and is passed over; "es-419" gives "es_419".
    for (std::size_t i = 1; i < subtags.size() && region.empty(); ++i) {
        const auto& subtag = subtags[i];
        if ((subtag.size() == 2 && all_of(subtag, std::isalpha)) || (subtag.size() == 3 && all_of(subtag, std::isdigit))) {
            region = subtag;
        }
    }
    std::ranges::transform(region, region.begin(), [](unsigned char c) { return std::toupper(c); });
    if (region.empty()) {
        auto main = MAIN_REGION.find(language);
        // A language without a listed region stands alone: "de" stays "de".
        if (main == MAIN_REGION.end()) return language;
        region = main->second;
    }
    return language + "_" + region;
}

}  // namespace

std::vector<std::string> spelling_languages(const std::expected<std::u16string, std::string>& languages) {
    std::vector<std::string> names;
    if (languages) {
        std::u16string_view list = *languages;
        while (!list.empty()) {
            auto end = list.find(u'\0');
            auto tag = list.substr(0, end);
            list.remove_prefix(end == std::u16string_view::npos ? list.size() : end + 1);
            if (tag.empty()) continue;
            auto name = dictionary_name(tag);
            // "no" and "nb-NO" both become "nb_NO", and only the first is kept.
            if (name && std::ranges::find(names, *name) == names.end()) names.push_back(*name);
        }
    }
    // Reached when the query failed, the list was empty or no tag was usable.
    if (names.empty()) names.emplace_back("en_US");
    return names;
}

}  // namespace merrowin::shell
