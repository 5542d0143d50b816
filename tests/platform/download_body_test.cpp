/*
 * Checks how the bytes received, the stated length and the encoding decide whether a download is
 * whole. A length of 0 means unknown and a compressed body cannot be compared, so both count as
 * whole; otherwise the two numbers must be equal, and one byte too many fails as well.
 */
#include "platform/gtk/downloads.h"

#include <gtest/gtest.h>

namespace merrowin::platform::gtk {
namespace {

TEST(DownloadBody, ACutShortBodyIsOnlyRecognisedWhereTheLengthCanBeCompared) {
    struct Case {
        std::uint64_t received;
        std::uint64_t content_length;
        std::string_view encoding;
        bool whole;
    };
    const Case cases[] = {
        {200000, 200000, "", true},
        {100000, 200000, "", false},
        {100000, 200000, "Identity", false},
        {200001, 200000, "", false},
        {0, 0, "", true},       // no length known
        {100000, 0, "", true},  // no length known
        {0, 5, "", false},
        {100000, 200000, "gzip", true},  // the length is of the encoded body
        {300000, 200000, "br", true},
    };
    for (const auto& [received, content_length, encoding, whole] : cases) {
        EXPECT_EQ(received_whole_body(received, content_length, encoding), whole)
            << received << " of " << content_length << " with encoding '" << encoding << "'";
    }
}

}  // namespace
}  // namespace merrowin::platform::gtk
