// The release command: signs a release's packages and writes its update manifest.
//   merrowin-release --version VERSION --key SECRET_KEY --folder RELEASE_FOLDER
//                    [--notes TEXT | --notes-file FILE] [--base-url URL]
//                    [--authenticode-cert CERT --authenticode-key KEY --timestamp-url URL |
//                     --allow-unsigned] PACKAGE...
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fmt/core.h>

#include "config/config.h"
#include "release.h"

namespace {

constexpr std::string_view USAGE =
    "usage: merrowin-release --version VERSION --key SECRET_KEY --folder RELEASE_FOLDER\n"
    "                        [--notes TEXT | --notes-file FILE] [--base-url URL]\n"
    "                        [--authenticode-cert CERT.pem --authenticode-key KEY.pem\n"
    "                         --timestamp-url URL | --allow-unsigned] PACKAGE...\n"
    "Signs each PACKAGE (this program's Debian package, Windows installer (.exe) or Windows\n"
    "Installer package (.msi) of VERSION, one of each at most) with the minisign SECRET_KEY and\n"
    "writes them, their signatures and latest.json into RELEASE_FOLDER, the folder published\n"
    "beside the update endpoint. The latest.json already there is the release this one replaces.\n"
    "Packages are downloaded from URL (default: the folder of the build's update endpoint).\n"
    "The Windows packages are Authenticode-signed (osslsigncode) with CERT.pem and KEY.pem and\n"
    "time-stamped by the RFC 3161 server at URL before they are signed with minisign. Without a\n"
    "certificate they are refused, unless --allow-unsigned is given: Windows then warns their\n"
    "users of an unknown publisher (SmartScreen), and Smart App Control blocks them.\n";

// Exit code when make_release itself declines; a command line that cannot be used, including an
// unreadable notes file, gives USAGE_ERROR instead, so scripts can tell the two apart.
constexpr int REFUSED = 1;
constexpr int USAGE_ERROR = 2;

// The folder of the update endpoint: the manifest's URL up to its last "/".
std::string endpoint_folder() {
    // front() requires the configuration to list at least one endpoint; later entries play no part
    // in the default.
    std::string_view endpoint = merrowin::config::app_config().updater.endpoints.front();
    // The + 1 keeps the slash, which base_url must end with: "a/b/latest.json" has its last slash
    // at index 3, so the first 4 characters, "a/b/", are returned. Without a slash, rfind gives
    // npos, which wraps to 0 and yields an empty string.
    return std::string(endpoint.substr(0, endpoint.rfind('/') + 1));
}

}  // namespace

int main(int argc, char** argv) {
    merrowin::release::ReleaseRequest request;
    request.base_url = endpoint_folder();
    request.pubkey = merrowin::config::app_config().updater.pubkey;
    bool have_version = false, have_key = false, have_folder = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        bool takes_value = argument == "--version" || argument == "--key" || argument == "--folder" ||
                           argument == "--notes" || argument == "--notes-file" || argument == "--base-url" ||
                           argument == "--authenticode-cert" || argument == "--authenticode-key" ||
                           argument == "--timestamp-url";
        if (argument == "--allow-unsigned") {
            request.allow_unsigned = true;
            continue;
        }
        if (argument == "--help") {
            fmt::print("{}", USAGE);
            return 0;
        }
        if (takes_value && i + 1 == argc) {
            fmt::print(stderr, "merrowin-release: {} needs a value\n{}", argument, USAGE);
            return USAGE_ERROR;
        }
        if (argument == "--version") {
            request.version = argv[++i];
            have_version = true;
        } else if (argument == "--key") {
            request.secret_key = argv[++i];
            have_key = true;
        } else if (argument == "--folder") {
            request.folder = argv[++i];
            have_folder = true;
        } else if (argument == "--notes") {
            request.notes = argv[++i];
        } else if (argument == "--notes-file") {
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) {
                fmt::print(stderr, "merrowin-release: cannot read {}\n", argv[i]);
                return USAGE_ERROR;
            }
            request.notes = std::string(std::istreambuf_iterator<char>(in), {});
        } else if (argument == "--base-url") {
            request.base_url = argv[++i];
        } else if (argument == "--authenticode-cert") {
            request.authenticode_certificate = argv[++i];
        } else if (argument == "--authenticode-key") {
            request.authenticode_key = argv[++i];
        } else if (argument == "--timestamp-url") {
            request.timestamp_url = argv[++i];
        } else if (argument.starts_with("--")) {
            fmt::print(stderr, "merrowin-release: unknown option {}\n{}", argument, USAGE);
            return USAGE_ERROR;
        } else {
            request.packages.emplace_back(argument);
        }
    }
    if (request.authenticode_certificate.empty() != request.authenticode_key.empty()) {
        fmt::print(stderr, "merrowin-release: --authenticode-cert and --authenticode-key go together\n{}",
                   USAGE);
        return USAGE_ERROR;
    }
    if (!request.authenticode_certificate.empty() && request.timestamp_url.empty()) {
        fmt::print(stderr,
                   "merrowin-release: --authenticode-cert needs --timestamp-url: without a time stamp the "
                   "signature stops verifying when the certificate expires\n{}",
                   USAGE);
        return USAGE_ERROR;
    }
    if (!have_version || !have_key || !have_folder) {
        fmt::print(stderr, "merrowin-release: --version, --key and --folder are required\n{}", USAGE);
        return USAGE_ERROR;
    }
    if (auto made = merrowin::release::make_release(request); !made) {
        fmt::print(stderr, "merrowin-release: refused: {}\n", made.error());
        return REFUSED;
    }
    if (request.authenticode_certificate.empty() &&
        std::ranges::any_of(request.packages, [](const auto& package) {
            return package.extension() == ".exe" || package.extension() == ".msi";
        })) {
        fmt::print(stderr, "merrowin-release: note: {}\n", merrowin::release::UNSIGNED_INSTALLER_NOTE);
    }
    fmt::print("released {} into {}\n", request.version, request.folder.string());
    return 0;
}
