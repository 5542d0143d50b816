// The release manifest an update endpoint answers with, and the choice of this platform's
// download from it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/semver.h"
#include "updater/target_platform.h"
#include "foundation/url/url.h"

namespace merrowin::updater {

struct PublicationDate {
    std::string text;  // as the manifest gives it
    std::chrono::sys_time<std::chrono::nanoseconds> time;
};

struct ReleaseDownload {
    url::Url url;
    std::string signature;  // Base64 of the signature file's text
};

struct Manifest {
    semver::Version version;
    std::string version_text;
    std::optional<std::string> notes;
    std::optional<PublicationDate> pub_date;
    // The download of every target when the manifest has no "platforms"; otherwise nothing.
    std::optional<ReleaseDownload> flat;
    nlohmann::json json;  // the whole manifest as received
};

// Reads a manifest object. The errors are the texts the check reports:
//   "the `url` field was not set on the updater response", "invalid value for `pub_date`: ...", ...
[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(nlohmann::json json);

// RFC 3339 date-time ("2025-02-03T09:05:07.5+01:00"), converted to UTC.
[[nodiscard]] std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(
    std::string_view text);

// The target names to look for, in order: "{os}-{arch}-{installer kind}" (only when the kind is
// known), then "{os}-{arch}".
[[nodiscard]] std::vector<std::string> target_candidates(const TargetPlatform& platform);

// The first candidate whose "platforms" entry has both a URL and a signature, or the flat form's
// download. Fails with "None of the fallback platforms `[...]` were found in the response
// `platforms` object".
[[nodiscard]] std::expected<ReleaseDownload, std::string> select_download(
    const Manifest& manifest, std::span<const std::string> candidates);

}  // namespace merrowin::updater
