/*
 * Checks the way from the JSON text of an update manifest to the one download a machine should
 * use. parse_manifest turns the JSON into a Manifest holding either a map of platforms or one flat
 * download, and select_download picks from it by an ordered list of names such as
 * target_candidates builds. The RFC 3339 reader for dates is also tested on its own. Failures come
 * back as values, and the tests for refused manifests and downloads compare whole error texts, so
 * a change of wording there must be made in both places.
 */
#include "updater/manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace merrowin::updater {
namespace {

using nlohmann::json;

// For manifests that should be valid. It returns a value, which the ASSERT macros do not allow, so
// a refusal is recorded with ADD_FAILURE and the test goes on with an empty Manifest. Text that is
// not JSON at all makes json::parse throw instead.
Manifest parse_ok(std::string_view text) {
    auto manifest = parse_manifest(json::parse(text));
    if (!manifest) ADD_FAILURE() << manifest.error();
    return manifest.value_or(Manifest{});
}

TEST(Manifest, ReadsEveryField) {
    auto manifest =
        parse_ok(R"({"version": "1.2.0-rc.1", "notes": "Faster start", "pub_date": "2025-02-03T09:05:07Z",
        "platforms": {"linux-x86_64": {"url": "https://releases.example/a.deb", "signature": "c2ln"}}})");
    EXPECT_EQ(manifest.version_text, "1.2.0-rc.1");
    // The pre-release part is split at its dots, and numeric pieces stay text: "rc.1" gives "rc"
    // and "1".
    EXPECT_EQ(manifest.version.pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(manifest.notes, "Faster start");
    ASSERT_TRUE(manifest.pub_date);
    EXPECT_EQ(manifest.pub_date->text, "2025-02-03T09:05:07Z");
    // 2025-02-03 starts at 1738540800, and 09:05:07 adds 32707 seconds, which gives 1738573507.
    EXPECT_EQ(manifest.pub_date->time.time_since_epoch(), std::chrono::seconds(1738573507));
    EXPECT_FALSE(manifest.flat);
    // The manifest keeps the JSON it was read from.
    EXPECT_EQ(manifest.json.at("platforms").size(), 1u);
}

TEST(Manifest, TreatsNullOptionalFieldsAsAbsent) {
    auto manifest = parse_ok(R"({"version": "1.0.0", "notes": null, "pub_date": null, "platforms": {}})");
    EXPECT_FALSE(manifest.notes);
    EXPECT_FALSE(manifest.pub_date);
}

// A null `platforms` counts as absent, so the download is read from the top level. Only a real
// object there selects the platform form.
TEST(Manifest, ReadsTheFlatForm) {
    auto manifest =
        parse_ok(R"({"version": "1.0.0", "url": "https://releases.example/a.zip", "signature": "c2ln",
                                 "platforms": null})");
    ASSERT_TRUE(manifest.flat);
    EXPECT_EQ(manifest.flat->url.href(), "https://releases.example/a.zip");
    EXPECT_EQ(manifest.flat->signature, "c2ln");
}

TEST(Manifest, RefusesInvalidManifestsWithTheirTexts) {
    struct Case {
        const char* manifest;
        const char* error;
    };
    // The order of the checks matters where two things are wrong: with neither `url` nor
    // `signature`, the missing `url` is reported. 2021 was not a leap year, so 29 February is
    // refused although its digits are well formed. Bad values are quoted as JSON, which is why the
    // number 1700000000 appears without quotation marks. An empty array for `platforms` is an
    // error, unlike null.
    const Case cases[] = {
        {R"([])", "invalid type: expected a JSON object"},
        {R"({"url": "https://r.example/a", "signature": "s"})", "missing field `version`"},
        {R"({"version": 1})", "invalid type for `version`: expected a string"},
        {R"({"version": "v1.0.0", "platforms": {}})",
         "invalid value for `version`: \"v1.0.0\": invalid major version number"},
        {R"({"version": "1.0.0", "signature": "s"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "https://r.example/a"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "https://r.example/a", "signature": null})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "no url", "signature": "s"})", "invalid value for `url`: \"no url\""},
        {R"({"version": "1.0.0", "url": 7, "signature": "s"})", "invalid type for `url`: expected a string"},
        {R"({"version": "1.0.0", "notes": ["x"], "platforms": {}})",
         "invalid type for `notes`: expected a string"},
        {R"({"version": "1.0.0", "pub_date": "2021-02-29T00:00:00Z", "platforms": {}})",
         "invalid value for `pub_date`: \"2021-02-29T00:00:00Z\""},
        {R"({"version": "1.0.0", "pub_date": 1700000000, "platforms": {}})",
         "invalid value for `pub_date`: 1700000000"},
        {R"({"version": "1.0.0", "platforms": []})", "invalid type for `platforms`: expected an object"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_manifest(json::parse(c.manifest));
        // Reading error() of a result that holds a value is undefined, so the test must stop here
        // if the manifest was accepted.
        ASSERT_FALSE(manifest) << c.manifest;
        EXPECT_EQ(manifest.error(), c.error) << c.manifest;
    }
}

TEST(Rfc3339, ConvertsValidDateTimesToUtc) {
    using std::chrono::nanoseconds;
    struct Case {
        const char* text;
        std::int64_t nanoseconds_since_epoch;
    };
    // The offset is subtracted to reach UTC: 16:39:57-08:00 becomes 00:39:57 on the next day, and
    // 12:00:27.87+00:20 becomes 11:40:27.87. Second 60 counts on into the next minute, here
    // 1991-01-01T00:00:00Z. Times before 1970 are negative. Lower-case t and z are accepted, and a
    // fraction of twelve digits gives 123456789 nanoseconds.
    const Case cases[] = {
        {"1985-04-12T23:20:50.52Z", 482196050'520'000'000},
        {"1996-12-19T16:39:57-08:00", 851042397'000'000'000},
        {"1990-12-31T23:59:60Z", 662688000'000'000'000},  // a leap second
        {"1937-01-01T12:00:27.87+00:20", -1041337172'130'000'000},
        {"2024-02-29t00:00:00.123456789123z", 1709164800'123'456'789},
    };
    for (const auto& c : cases) {
        auto time = parse_rfc3339(c.text);
        ASSERT_TRUE(time) << c.text;
        EXPECT_EQ(time->time_since_epoch(), nanoseconds(c.nanoseconds_since_epoch)) << c.text;
    }
}

TEST(Rfc3339, RefusesInvalidDateTimes) {
    // Near misses of the valid form: no time, no offset, a space for the T, a one-digit month,
    // fields out of range, a point without digits, an offset without its colon, and extra
    // characters at either end. Second 61 is refused although 60 passes as a leap second.
    for (const char* text :
         {"", "2025-02-03", "2025-02-03T09:05:07", "2025-02-03 09:05:07Z", "2025-2-03T09:05:07Z",
          "2025-13-01T00:00:00Z", "2025-00-10T00:00:00Z", "2025-04-31T00:00:00Z", "2025-02-03T24:00:00Z",
          "2025-02-03T09:60:00Z", "2025-02-03T09:05:61Z", "2025-02-03T09:05:07.Z", "2025-02-03T09:05:07+0100",
          "2025-02-03T09:05:07+24:00", "2025-02-03T09:05:07Z ", "2025-02-03T09:05:07ZZ",
          "+2025-02-03T09:05:07Z"}) {
        EXPECT_FALSE(parse_rfc3339(text)) << '"' << text << '"';
    }
}

// The more specific name must come first because select_download takes the first usable candidate.
// An unknown installer kind adds no name of its own.
TEST(TargetCandidates, PutTheInstallerKindFirstWhenItIsKnown) {
    EXPECT_EQ(target_candidates({"windows", "x86_64", "nsis"}),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(target_candidates({"linux", "x86_64", std::string(INSTALLER_KIND_UNKNOWN)}),
              (std::vector<std::string>{"linux-x86_64"}));
}

TEST(SelectDownload, TakesTheFirstCandidateWithUrlAndSignature) {
    const std::vector<std::string> candidates{"windows-x86_64-nsis", "windows-x86_64"};
    struct Case {
        const char* platforms;
        const char* expected_url;
    };
    // The second case shows that the order of the candidates decides, not that of the JSON. In the
    // last two, the specific entry lacks its signature or has an unusable URL; it is passed over
    // rather than failing the whole choice.
    const Case cases[] = {
        {R"({"windows-x86_64": {"url": "https://r.example/generic", "signature": "s"}})",
         "https://r.example/generic"},
        {R"({"windows-x86_64": {"url": "https://r.example/generic", "signature": "s"},
             "windows-x86_64-nsis": {"url": "https://r.example/nsis", "signature": "s"}})",
         "https://r.example/nsis"},
        {R"({"windows-x86_64-nsis": {"url": "https://r.example/nsis"},
             "windows-x86_64": {"url": "https://r.example/generic", "signature": "s"}})",
         "https://r.example/generic"},
        {R"({"windows-x86_64-nsis": {"url": "not a url", "signature": "s"},
             "windows-x86_64": {"url": "https://r.example/generic", "signature": "s"}})",
         "https://r.example/generic"},
    };
    for (const auto& c : cases) {
        // Doubled braces are literal braces to fmt, and the single pair in the middle takes the
        // platforms object.
        auto manifest = parse_ok(fmt::format(R"({{"version": "1.0.0", "platforms": {}}})", c.platforms));
        auto download = select_download(manifest, candidates);
        ASSERT_TRUE(download) << c.platforms << ": " << download.error();
        EXPECT_EQ(download->url.href(), c.expected_url);
        EXPECT_EQ(download->signature, "s");
    }
}

TEST(SelectDownload, NamesTheCandidatesWhenNoneIsFound) {
    // One entry is for another system, and the other has a fitting name but is a string instead of
    // an object. Neither counts as found.
    auto manifest = parse_ok(R"({"version": "1.0.0", "platforms": {
        "darwin-aarch64": {"url": "https://r.example/mac", "signature": "s"}, "windows-x86_64": "https://r.example/x"}})");
    auto download =
        select_download(manifest, std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"});
    ASSERT_FALSE(download);
    EXPECT_EQ(
        download.error(),
        "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
        "response `platforms` object");
}

// The flat form names no platform, so the candidates play no part in the choice.
TEST(SelectDownload, MatchesTheFlatFormForEveryTarget) {
    auto manifest = parse_ok(R"({"version": "1.0.0", "url": "https://r.example/any", "signature": "s"})");
    auto download = select_download(manifest, std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"});
    ASSERT_TRUE(download);
    EXPECT_EQ(download->url.href(), "https://r.example/any");
}

}  // namespace
}  // namespace merrowin::updater
