/*
 * Turns an update server's JSON into a Manifest and picks the download for a platform from it. A
 * manifest without "platforms" has its one download read during parsing, where a bad value fails
 * the whole parse. With "platforms", parsing checks only that it is an object; the entries stay in
 * manifest.json until select_download looks them up, so a bad entry for one platform does not stop
 * another. Whether manifest.flat is set tells select_download which form it has, and
 * target_candidates supplies the keys in order of preference.
 */
#include "updater/manifest.h"

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "updater/client_log.h"
#include "updater/quote.h"

namespace merrowin::updater {
namespace {

using Json = nlohmann::json;

// A manifest value as it appears in an error text; JSON escaping keeps control characters out of logs.
std::string json_quoted(const Json& value) {
    // Without the replace handler, dump throws on a string that is not valid UTF-8; with it, bad
    // bytes become U+FFFD. The indent of -1 keeps the text on one line.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An optional member: absent and null both mean "not given".
const Json* member(const Json& object, std::string_view name) {
    // The returned pointer points into `object`, so it is good only while that JSON value lives
    // unchanged.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Keeps three cases apart: a wrong type is an error, an absent or null member is an empty
// optional, and the caller decides whether empty is acceptable.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object,
                                                                       std::string_view name) {
    const Json* value = member(object, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string())
        return std::unexpected(fmt::format("invalid type for `{}`: expected a string", name));
    return value->get<std::string>();
}

// Reads the flat form's "url" and "signature".
std::expected<ReleaseDownload, std::string> flat_download(const Json& object) {
    auto url_text = optional_string(object, "url");
    if (!url_text) return std::unexpected(url_text.error());
    if (!*url_text) return std::unexpected("the `url` field was not set on the updater response");
    auto signature = optional_string(object, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return std::unexpected("the `signature` field was not set on the updater response");
    auto url = url::parse(**url_text);
    // at() finds the member here, because optional_string has already read a string from it.
    if (!url)
        return std::unexpected(fmt::format("invalid value for `url`: {}", json_quoted(object.at("url"))));
    return ReleaseDownload{.url = std::move(*url), .signature = std::move(**signature)};
}

// A "platforms" entry counts only when it has a URL and a signature.
std::optional<ReleaseDownload> platform_download(const Json& entry) {
    // A defect gives an empty result and no error text, so select_download can go on to its next
    // candidate.
    if (!entry.is_object()) return std::nullopt;
    const Json* url_text = member(entry, "url");
    const Json* signature = member(entry, "signature");
    if (url_text == nullptr || signature == nullptr || !url_text->is_string() || !signature->is_string()) {
        return std::nullopt;
    }
    auto url = url::parse(url_text->get_ref<const std::string&>());
    if (!url) return std::nullopt;
    return ReleaseDownload{.url = std::move(*url), .signature = signature->get<std::string>()};
}

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // A success also proves that the text reaches `pos + count`; the date parser relies on this
    // before it reads separators by index.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

// Reads the date and time at fixed columns, then moves `pos` through the optional fraction and the
// required offset. The result is in UTC: 01:30:00+02:00 becomes 23:30:00 of the day before.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    // full-date: YYYY-MM-DD
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    // The digit checks must come first: a day read at column 8 proves ten characters, so indexes 4
    // and 7 are in range.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // Two digits can still name a day the month does not have, such as 30 February.
    if (!date.ok()) return std::nullopt;
    // "T" full-time: hh:mm:ss
    if (text.size() < 11 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
    // A second of 60 is accepted in any minute and simply added, so 23:59:60 becomes midnight of
    // the next day.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;  // 60: a leap second
    std::size_t pos = 19;
    // time-secfrac: "." 1*DIGIT; digits past nanoseconds are dropped.
    nanoseconds fraction{0};
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t first = pos;
        // The first digit is worth a tenth of a second: ".25" adds 200,000,000 and 50,000,000
        // nanoseconds. After nine digits the scale has been divided down to 0, so later digits are
        // read but add nothing.
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += nanoseconds((text[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        // A point must have at least one digit after it.
        if (pos == first) return std::nullopt;
    }
    // time-offset: "Z" / ("+" / "-") hh ":" mm
    minutes offset{0};
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        auto offset_hour = digits(text, pos + 1, 2);
        auto offset_minute = digits(text, pos + 4, 2);
        // The minute's digits end at pos + 6, so once they are read, the colon at pos + 3 is in
        // range.
        if (!offset_hour || !offset_minute || text[pos + 3] != ':' || *offset_hour > 23 ||
            *offset_minute > 59) {
            return std::nullopt;
        }
        offset = hours(*offset_hour) + minutes(*offset_minute);
        if (text[pos] == '-') offset = -offset;
        // Sign, two digits, colon and two digits make six characters.
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Trailing text makes the whole value invalid.
    if (pos != text.size()) return std::nullopt;
    // A local time ahead of UTC has a positive offset, so the offset is subtracted.
    return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction - offset;
}

// Takes the JSON by value because the manifest keeps it. The first bad field ends the parse with
// an error text.
std::expected<Manifest, std::string> parse_manifest(nlohmann::json json) {
    if (!json.is_object()) return std::unexpected("invalid type: expected a JSON object");
    Manifest manifest;

    const Json* version = member(json, "version");
    if (version == nullptr) return std::unexpected("missing field `version`");
    if (!version->is_string()) return std::unexpected("invalid type for `version`: expected a string");
    auto parsed = semver::parse(version->get_ref<const std::string&>());
    if (!parsed)
        return std::unexpected(
            fmt::format("invalid value for `version`: {}: {}", json_quoted(*version), parsed.error()));
    manifest.version = std::move(*parsed);
    // The text is kept beside the parsed version, just as the manifest spelled it.
    manifest.version_text = version->get<std::string>();

    auto notes = optional_string(json, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);

    if (const Json* pub_date = member(json, "pub_date")) {
        std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> time;
        // A value that is not a string leaves `time` empty and shares the error of a malformed
        // date, so the get below meets only strings.
        if (pub_date->is_string()) time = parse_rfc3339(pub_date->get_ref<const std::string&>());
        if (!time)
            return std::unexpected(fmt::format("invalid value for `pub_date`: {}", json_quoted(*pub_date)));
        manifest.pub_date = PublicationDate{.text = pub_date->get<std::string>(), .time = *time};
    }

    // A null "platforms" counts as absent and selects the flat form. When an object is present, a
    // top-level "url" or "signature" is not looked at.
    const Json* platforms = member(json, "platforms");
    if (platforms == nullptr) {
        auto download = flat_download(json);
        if (!download) return std::unexpected(download.error());
        manifest.flat = std::move(*download);
    } else if (!platforms->is_object()) {
        return std::unexpected("invalid type for `platforms`: expected an object");
    }

    // This move comes last because the member pointers and reads above depend on `json` still
    // holding its content.
    manifest.json = std::move(json);
    return manifest;
}

std::vector<std::string> target_candidates(const TargetPlatform& platform) {
    std::vector<std::string> candidates;
    // The more specific name goes first, since select_download takes the first usable entry. An
    // unknown installer kind leaves just the "os-arch" name.
    if (platform.installer_kind != INSTALLER_KIND_UNKNOWN) {
        candidates.push_back(fmt::format("{}-{}-{}", platform.os, platform.arch, platform.installer_kind));
    }
    candidates.push_back(fmt::format("{}-{}", platform.os, platform.arch));
    return candidates;
}

std::expected<ReleaseDownload, std::string> select_download(const Manifest& manifest,
                                                            std::span<const std::string> candidates) {
    // The pointer borrows from `manifest`, and stays null for the flat form, which has no entries
    // to search.
    const Json* platforms = manifest.flat ? nullptr : member(manifest.json, "platforms");
    for (const auto& candidate : candidates) {
        log::debug(CLIENT_LOG_TARGET, "Searching for updater target '{}' in release data", candidate);
        // The flat download names no platform, so the first candidate gets it whatever its name.
        // An empty candidate list still ends in the error below.
        if (manifest.flat) return *manifest.flat;
        if (platforms == nullptr) break;
        auto entry = platforms->find(candidate);
        if (entry == platforms->end()) continue;
        // An entry without a usable URL and signature does not end the search: if "os-arch-kind"
        // lacks its signature, "os-arch" is still tried.
        if (auto download = platform_download(*entry)) return std::move(*download);
    }
    // The error lists the candidates in the order they were tried.
    std::string listed;
    for (const auto& candidate : candidates) {
        if (!listed.empty()) listed += ", ";
        listed += quote(candidate);
    }
    return std::unexpected(fmt::format(
        "None of the fallback platforms `[{}]` were found in the response `platforms` object", listed));
}

}  // namespace merrowin::updater
