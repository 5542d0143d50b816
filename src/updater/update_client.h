// The update client: asks the update endpoints for a release manifest, picks this platform's
// package, downloads it, verifies its minisign signature, writes the installer and starts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/byte_chain.h"
#include "updater/installer_command.h"
#include "updater/manifest.h"
#include "updater/semver.h"
#include "updater/target_platform.h"
#include "foundation/url/url.h"

namespace merrowin::updater {

inline constexpr std::string_view NO_ENDPOINTS = "Updater does not have any endpoints set.";
inline constexpr std::string_view INSECURE_ENDPOINT =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view NO_VALID_RELEASE = "Could not fetch a valid release JSON from the remote";

// Bounds on the network side, so that no server can hold the update task or fill its memory.
struct TransferLimits {
    std::chrono::milliseconds connect_time = std::chrono::seconds(30);
    // A transfer that stays below this rate for a whole window has stalled.
    long stall_bytes_per_second = 1024;
    std::chrono::seconds stall_window{30};
    std::size_t manifest_bytes = 1024 * 1024;
    std::uint64_t package_bytes = std::uint64_t{512} * 1024 * 1024;
};

struct ClientSettings {
    std::vector<std::string> endpoints;  // URL templates, see expand_endpoint
    std::string pubkey;                  // Base64 of a minisign public key file
    InstallMode install_mode = InstallMode::Passive;
    std::string current_version;  // the running program's version, a semantic version
    std::string product_name;     // names the installer's directory and file
    // A PEM CA file trusted besides the system's roots (development builds); empty for none.
    std::filesystem::path extra_ca_file;
    TargetPlatform platform;
    TransferLimits limits{};

    // The built-in settings of this build.
    [[nodiscard]] static ClientSettings from_build();
};

struct UpdateRelease {
    std::string version;          // the release's version, as announced
    std::string current_version;  // the running program's version
    std::optional<std::string> notes;
    std::optional<PublicationDate> pub_date;
    url::Url download_url;
    std::string signature;    // Base64 of the signature file's text
    nlohmann::json raw_json;  // the whole manifest as received
};

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;

// The installer written to disk and the command that runs it.
struct PreparedInstaller {
    std::filesystem::path file;
    InstallerCommand command;
};

// The User-Agent of the update client's requests: "Merrowin-Updater/{version}".
[[nodiscard]] std::string user_agent();

// Fills an endpoint template: "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}", in their percent-encoded spellings first, then literal. The version is
// percent-encoded (controls, DEL, "+" and non-ASCII bytes). The result must parse as a URL.
[[nodiscard]] std::expected<url::Url, std::string> expand_endpoint(std::string_view endpoint,
                                                                   const TargetPlatform& platform,
                                                                   const semver::Version& current_version);

class UpdateClient {
public:
    // Fails with NO_ENDPOINTS or INSECURE_ENDPOINT (also for an endpoint that is not a URL).
    [[nodiscard]] static std::expected<UpdateClient, std::string> create(ClientSettings settings);

    // Runs before the installer starts (the caller ends the process right after); may be empty.
    void set_before_exit_hook(std::function<void()> hook) { before_exit_hook_ = std::move(hook); }

    // Asks the endpoints in order. Nothing when the endpoint has no newer release for us.
    [[nodiscard]] std::expected<std::optional<UpdateRelease>, std::string> check() const;

    // Downloads, verifies, writes and starts the installer. Success means the installer runs and
    // the caller is to end the process with status 0 so that it can replace this program.
    [[nodiscard]] std::expected<void, std::string> download_and_install(const UpdateRelease& release,
                                                                        const ChunkCallback& on_chunk) const;

    // The steps of download_and_install, for callers that must stop short of the launch.
    // The package stays in memory until the signature has been accepted.
    [[nodiscard]] std::expected<ByteChain, std::string> download_and_verify(
        const UpdateRelease& release, const ChunkCallback& on_chunk) const;
    [[nodiscard]] std::expected<PreparedInstaller, std::string> prepare_installer(
        const UpdateRelease& release, const ByteChain& package) const;
    // Runs the hook and starts the installer.
    [[nodiscard]] std::expected<void, std::string> launch_installer(const PreparedInstaller& installer) const;

private:
    UpdateClient(ClientSettings settings, semver::Version current_version);

    ClientSettings settings_;
    semver::Version current_version_;
    std::function<void()> before_exit_hook_;
};

}  // namespace merrowin::updater
