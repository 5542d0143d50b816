// Semantic versions (SemVer 2.0.0): strict parsing, the normal form and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace merrowin::updater::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers after "-" and after "+", in order; empty when absent.
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // The normal form: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
    [[nodiscard]] std::string to_string() const;

    // Equality of all five parts, build metadata included.
    friend bool operator==(const Version&, const Version&) = default;
};

// Parses exactly the grammar of SemVer 2.0.0: no leading "v", no surrounding blanks, no leading
// zeros in numeric identifiers, no empty identifiers. Major, minor and patch must fit in 64 bits.
// The error says what is wrong, in lower case.
[[nodiscard]] std::expected<Version, std::string> parse(std::string_view text);

// Precedence as SemVer 2.0.0 section 11 defines it: major, minor, patch, then pre-release
// (a version with a pre-release ranks below the same version without). Build metadata is ignored.
[[nodiscard]] std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace merrowin::updater::semver
