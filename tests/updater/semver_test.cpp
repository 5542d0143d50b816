/*
 * Checks how version strings are parsed and ordered. Each test feeds text to parse(), which yields
 * either a version or an error, and hands the parsed values to compare_precedence() or to the
 * equality operators. The two comparisons differ on purpose: precedence skips build metadata,
 * equality does not.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

namespace merrowin::updater::semver {
namespace {

TEST(Semver, FollowsThePrecedenceChainOfTheSpecification) {
    // SemVer 2.0.0, section 11, plus the core comparisons before it.
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "2.0.0",
                           "2.1.0",       "2.1.1",         "10.0.0"};
    for (std::size_t i = 0; i < std::size(chain); ++i) {
        for (std::size_t j = 0; j < std::size(chain); ++j) {
            auto a = parse(chain[i]);
            auto b = parse(chain[j]);
            ASSERT_TRUE(a && b) << chain[i] << " " << chain[j];
            // The array is in ascending order, so the order of the indices is the expected result.
            // Index 4 against 5 compares beta.2 with beta.11 and must give less, although the text
            // "11" sorts before "2". Running both loops in full also covers equal pairs and
            // swapped operands.
            EXPECT_EQ(compare_precedence(*a, *b), i <=> j) << chain[i] << " vs " << chain[j];
        }
    }
}

TEST(Semver, ComparesNumericIdentifiersByValueAtAnyLength) {
    // Both numbers are too large for 64 bits, and the smaller one starts with 9, so neither
    // integer conversion nor plain text comparison would order them correctly.
    auto small = parse("1.0.0-99999999999999999999999");
    auto large = parse("1.0.0-100000000000000000000000");
    ASSERT_TRUE(small && large);
    EXPECT_EQ(compare_precedence(*small, *large), std::strong_ordering::less);
}

TEST(Semver, IgnoresBuildMetadataForPrecedenceButNotForEquality) {
    auto a = parse("1.0.0-rc.1+build.1");
    auto b = parse("1.0.0-rc.1+build.2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::equal);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*a, *parse("1.0.0-rc.1+build.1"));
}

TEST(Semver, ParsesValidVersionsIntoTheirParts) {
    auto version = parse("1.20.300-0.alpha-1.x7+001.sha-5114f85");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 20u);
    EXPECT_EQ(version->patch, 300u);
    // Identifiers split at dots, and a hyphen inside one stays part of it. The leading zeros of
    // "001" are allowed in build metadata, while "1.0.0-01" is refused below.
    EXPECT_EQ(version->pre_release, (std::vector<std::string>{"0", "alpha-1", "x7"}));
    EXPECT_EQ(version->build, (std::vector<std::string>{"001", "sha-5114f85"}));
    EXPECT_EQ(version->to_string(), "1.20.300-0.alpha-1.x7+001.sha-5114f85");
    // The largest 64-bit value still parses; the next number up is among the refused texts below.
    EXPECT_EQ(parse("18446744073709551615.0.0")->major, 18446744073709551615u);
}

TEST(Semver, RefusesTextOutsideTheGrammar) {
    for (const char* text : {"",           "1",          "1.0",
                             "1.0.0.0",    "v1.0.0",     " 1.0.0",
                             "1.0.0 ",     "01.0.0",     "1.01.0",
                             "1.0.01",     "1.0.0-",     "1.0.0+",
                             "1.0.0-a..b", "1.0.0-01",   "1.0.0-a+",
                             "1.0.0-a_b",  "1.0.0+b..c", "-1.0.0",
                             "1.-1.0",     "1.0.0-é",    "18446744073709551616.0.0",
                             "1..0",       "a.b.c"}) {
        EXPECT_FALSE(parse(text)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace merrowin::updater::semver
