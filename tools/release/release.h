// Making a release: signing the packages with minisign, with the version bound into each
// signature, and writing the update manifest that the shell's update client reads. Everything is
// checked with the client's own parser and verifier before anything is written.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace merrowin::release {

struct ReleaseRequest {
    std::string version;  // semantic version of the release
    // Of that version: at most one Debian package (.deb), one Windows installer (.exe, whose
    // version resource names the version) and one Windows Installer package (.msi, whose
    // SemanticVersion property names it).
    std::vector<std::filesystem::path> packages;
    std::filesystem::path secret_key;  // minisign secret key file
    // The release folder as published beside the manifest: its latest.json is the release this
    // one replaces, and the new packages, signatures and latest.json go there.
    std::filesystem::path folder;
    std::optional<std::string> notes;
    // Where the packages are downloaded from (ends with "/"); by default the folder of the
    // build's update endpoint.
    std::string base_url;
    // The updater's `pubkey` setting the release must verify against: the build's own.
    std::string pubkey;
    // Authenticode for the Windows installer (osslsigncode): a certificate chain and its key, both
    // PEM, and the RFC 3161 time-stamping server that every signature is stamped by, so that it
    // stays valid after the certificate expires.
    std::filesystem::path authenticode_certificate;
    std::filesystem::path authenticode_key;
    std::string timestamp_url;
    // Without a certificate a Windows installer is refused unless this is set: users of an
    // unsigned one get SmartScreen's unknown-publisher warning, and Smart App Control blocks it.
    bool allow_unsigned = false;
};

// What the release tool says besides its errors: an unsigned Windows installer it was allowed to
// publish.
inline constexpr std::string_view UNSIGNED_INSTALLER_NOTE =
    "the Windows installer is not Authenticode-signed (--allow-unsigned): Windows warns its users of an "
    "unknown publisher, and Smart App Control blocks it";

// The manifest file's name in the release folder.
inline constexpr std::string_view MANIFEST_FILE = "latest.json";

// Makes the release, or says why not; on refusal the folder is left as it was.
[[nodiscard]] std::expected<void, std::string> make_release(const ReleaseRequest& request);

}  // namespace merrowin::release
