/*
 * Runs parse_content_length over a table of header values: a value gives a length when it is
 * wholly ASCII digits and fits 64 unsigned bits, and otherwise gives nothing.
 */
#include "platform/http/response_body.h"

#include <gtest/gtest.h>

namespace merrowin::platform::http {
namespace {

TEST(ContentLength, IsAsciiDigitsOnlyWithin64Bits) {
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> length;
    };
    // The two long values are 2^64 - 1, the largest that fits, and 2^64, the first that overflows.
    const Case cases[] = {
        {"1000", 1000},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"+1000", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1,000", std::nullopt},
        {"10, 10", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_content_length(c.value), c.length) << '"' << c.value << '"';
    }
}

}  // namespace
}  // namespace merrowin::platform::http
