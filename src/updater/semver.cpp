/*
 * Turns version text into a Version and back, and ranks two versions. parse cuts the text from the
 * right, first at the plus sign and then at the hyphen, until only the dotted core is left;
 * parse_identifiers and parse_number check the pieces, and the first failure becomes the error
 * text. compare_precedence builds on those checks: numeric identifiers that passed parse have no
 * leading zeros, so they can be ranked as text without converting them.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace merrowin::updater::semver {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    // all_of is true for an empty range, so the empty identifier has to be ruled out separately.
    return !identifier.empty() && std::ranges::all_of(identifier, is_digit);
}

// One of major, minor, patch: "0" or digits without a leading zero, within 64 bits.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
    if (text.empty()) return std::unexpected(fmt::format("empty {} version number", what));
    if (!is_numeric(text)) return std::unexpected(fmt::format("invalid {} version number", what));
    if (text.size() > 1 && text.front() == '0') {
        return std::unexpected(fmt::format("leading zero in {} version number", what));
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is known to be all digits here, so what is left to fail is the range:
    // 18446744073709551615 still fits, 18446744073709551616 does not.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(fmt::format("{} version number is too large", what));
    }
    return value;
}

// Splits a dot-separated list of identifiers and checks each one.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                       bool pre_release) {
    std::string_view what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> identifiers;
    while (true) {
        std::size_t dot = text.find('.');
        // Without a dot, npos as the length takes all the remaining text. A trailing dot, as in
        // "rc.", leaves an empty text for the next round, which fails as an empty identifier.
        std::string_view identifier = text.substr(0, dot);
        if (identifier.empty()) return std::unexpected(fmt::format("empty identifier in {}", what));
        if (!std::ranges::all_of(identifier, is_identifier_char)) {
            return std::unexpected(fmt::format("invalid character in {}", what));
        }
        // The rule holds for pre-release only: "rc.01" is refused there, while "0", "0a" and the
        // build metadata "001" pass.
        if (pre_release && is_numeric(identifier) && identifier.size() > 1 && identifier.front() == '0') {
            return std::unexpected("leading zero in a numeric pre-release identifier");
        }
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos) return identifiers;
        text.remove_prefix(dot + 1);
    }
}

// Numeric identifiers have no leading zeros, so the longer one is the larger; this stays exact
// for identifiers of any length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_numeric = is_numeric(a);
    bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) return compare_numeric(a, b);
    // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;  // ASCII order
}

void append_identifiers(std::string& out, char lead, const std::vector<std::string>& identifiers) {
    // Returning before the lead is written keeps a plain release free of a dangling "-" or "+".
    if (identifiers.empty()) return;
    out += lead;
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i != 0) out += '.';
        out += identifiers[i];
    }
}

}  // namespace

std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    append_identifiers(out, '-', pre_release);
    append_identifiers(out, '+', build);
    return out;
}

std::expected<Version, std::string> parse(std::string_view text) {
    if (text.empty()) return std::unexpected("empty version");
    Version version;

    std::string_view rest = text;
    // The plus sign is looked for first because build metadata may contain hyphens: in "1.0.0+a-b"
    // a cut at the hyphen would take "b" for a pre-release.
    std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), false);
        if (!build) return std::unexpected(build.error());
        version.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y" has
    // the single identifier "x-y".
    std::size_t hyphen = rest.find('-');
    if (hyphen != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(hyphen + 1), true);
        if (!pre) return std::unexpected(pre.error());
        version.pre_release = std::move(*pre);
        rest = rest.substr(0, hyphen);
    }

    std::size_t first_dot = rest.find('.');
    std::size_t second_dot = first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return std::unexpected("expected major, minor and patch version numbers separated by dots");
    }
    auto major = parse_number(rest.substr(0, first_dot), "major");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(rest.substr(second_dot + 1), "patch");
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below its release.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // false orders before true, so the side without a pre-release is the greater, and two
        // plain releases are equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // When all shared identifiers are equal, the longer list ranks higher: "rc" comes before
    // "rc.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace merrowin::updater::semver
