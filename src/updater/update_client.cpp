/*
 * Carries an update from the question whether one exists to a started installer. create checks the
 * endpoints and parses the current version; check walks the endpoints and turns the first usable
 * manifest into an UpdateRelease; download_and_install then chains download_and_verify,
 * prepare_installer and launch_installer, each stage working on the result of the one before.
 * These steps are const and share the settings and the parsed version; the before-exit hook is set
 * separately and has to be in place before the launch. Their failures travel as error text in
 * std::expected.
 */
#include "updater/update_client.h"

#include <cstdlib>

#include <fmt/format.h>

#include "foundation/base/fatal.h"
#include "config/config.h"
#include "foundation/log/log.h"
#include "platform/http/http_client.h"
#include "platform/http/response_body.h"
#include "platform/installer/launch.h"
#include "updater/client_log.h"
#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/quote.h"

namespace merrowin::updater {
namespace {

namespace http = platform::http;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// For a version that semver::parse accepted, only "+" is affected: "1.2.3+build.5" becomes
// "1.2.3%2Bbuild.5". A literal "+" in a query string is commonly decoded as a space.
std::string percent_encode_version(std::string_view text) {
    std::string encoded;
    for (char c : text) {
        // char may be signed, and bytes from 0x80 up would then be negative and miss the range
        // checks below.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == '+' || byte >= 0x80) {
            encoded += fmt::format("%{:02X}", byte);
        } else {
            encoded += c;
        }
    }
    return encoded;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a value that itself contains the placeholder
    // is not expanded again. The placeholder must not be empty, since an empty one matches
    // everywhere and the loop would not end.
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

std::string path_to_utf8(const std::filesystem::path& path) {
    // u8string yields UTF-8 on every platform, whereas string() on Windows converts to the narrow
    // code page. path_from_utf8 is the inverse.
    std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Shared by the manifest request and the package download. No total time is set, because a large
// package on a slow line may take long; the connect and stall limits bound the waiting instead.
http::ClientOptions http_options(const ClientSettings& settings) {
    return {.user_agent = user_agent(),
            .extra_ca_file = settings.extra_ca_file,
            .allow_plain_http = false,
            .time_limit = std::nullopt,
            .connect_time_limit = settings.limits.connect_time,
            .stall_limit = http::StallLimit{.bytes_per_second = settings.limits.stall_bytes_per_second,
                                            .window = settings.limits.stall_window}};
}

// The status travels with the body because an unsuccessful status is not an error at this level:
// check decides what 204 and the other codes mean.
struct EndpointResponse {
    long status = 0;
    std::string body;  // only for a success other than 204
};

std::expected<EndpointResponse, std::string> fetch_endpoint(const ClientSettings& settings,
                                                            const url::Url& url) {
    auto client = http::Client::create(http_options(settings));
    if (!client) return std::unexpected(client.error());
    const std::size_t cap = settings.limits.manifest_bytes;
    EndpointResponse response;
    bool too_large = false;
    http::ResponseHandlers handlers{
        .on_head =
            [&](const http::ResponseHead& head) {
                // The body is declined when nobody will read it; the status is still taken from
                // the returned head below.
                if (!is_success(head.status) || head.status == 204) return false;
                too_large = http::content_length(head) > cap;
                return !too_large;
            },
        .on_data =
            [&](std::span<const std::uint8_t> bytes) {
                // The declared length may be missing or too small, so the bytes that really arrive
                // are counted against the cap as well.
                too_large = !http::append_capped(response.body, bytes, cap);
                return !too_large;
            },
    };
    const http::Header accept{"Accept", "application/json"};
    auto head = client->get(url.href(), std::span(&accept, 1), handlers);
    if (!head) return std::unexpected(head.error().description);
    // A handler can only stop the transfer by returning false; the flag tells this stop apart from
    // a body declined for its status.
    if (too_large) return std::unexpected(fmt::format("the update response is larger than {} bytes", cap));
    response.status = head->status;
    return response;
}

std::expected<Manifest, std::string> read_manifest(const std::string& body) {
    // With exceptions switched off, malformed input gives a discarded value, which is tested next.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return std::unexpected("the response is not valid JSON");
    // The level is tested first because the dump would otherwise be built even when the message is
    // dropped.
    if (log::enabled(log::Level::Debug)) log::debug(CLIENT_LOG_TARGET, "update response: {}", json.dump());
    return parse_manifest(std::move(json));
}

}  // namespace

ClientSettings ClientSettings::from_build() {
    const auto& updater = config::app_config().updater;
    auto mode = parse_install_mode(updater.windows_install_mode);
    // The mode is dereferenced just below, so this depends on fatal not returning.
    if (!mode) fatal("the built-in updater install mode is not one of passive, basicUi and quiet");
    ClientSettings settings{
        .endpoints = {},
        .pubkey = std::string(updater.pubkey),
        .install_mode = *mode,
        .current_version = std::string(config::app_config().version),
        .product_name = std::string(config::app_config().product_name),
        .extra_ca_file = std::filesystem::path(config::build::EXTRA_CA_FILE),
        .platform = TargetPlatform::current(),
    };
    for (auto endpoint : updater.endpoints) settings.endpoints.emplace_back(endpoint);
    return settings;
}

std::string user_agent() {
    return fmt::format("{}-Updater/{}", config::PRODUCT_NAME, config::VERSION);
}

// With os "linux", arch "x86_64" and version 1.2.3+b, the path
// "/{{target}}/{{arch}}/{{current_version}}" becomes "/linux/x86_64/1.2.3%2Bb". Placeholders are
// matched exactly, including the upper-case hex digits of the encoded spelling.
std::expected<url::Url, std::string> expand_endpoint(std::string_view endpoint,
                                                     const TargetPlatform& platform,
                                                     const semver::Version& current_version) {
    std::string version = percent_encode_version(current_version.to_string());
    std::string text(endpoint);
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", platform.os);
    replace_all(text, "%7B%7Barch%7D%7D", platform.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", platform.installer_kind);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", platform.os);
    replace_all(text, "{{arch}}", platform.arch);
    replace_all(text, "{{bundle_type}}", platform.installer_kind);
    auto url = url::parse(text);
    if (!url) return std::unexpected(fmt::format("the updater endpoint {} is not a valid URL", quote(text)));
    return std::move(*url);
}

// Private, so that new clients come from create and hold a version that has already been parsed.
UpdateClient::UpdateClient(ClientSettings settings, semver::Version current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {}

std::expected<UpdateClient, std::string> UpdateClient::create(ClientSettings settings) {
    if (settings.endpoints.empty()) return std::unexpected(std::string(NO_ENDPOINTS));
    for (const auto& endpoint : settings.endpoints) {
        // The template is parsed with its placeholders still in place; expand_endpoint parses
        // again after filling them. One unsuitable endpoint fails the whole client, even if the
        // others are fine.
        auto url = url::parse(endpoint);
        if (!url || url->scheme() != "https") return std::unexpected(std::string(INSECURE_ENDPOINT));
    }
    auto current_version = semver::parse(settings.current_version);
    if (!current_version) {
        return std::unexpected(
            fmt::format("the current version {} is not a semantic version", quote(settings.current_version)));
    }
    return UpdateClient(std::move(settings), std::move(*current_version));
}

// Errors of single endpoints are logged and the next one is tried. The last remembered error is
// returned only if no endpoint settles the question; if the endpoints gave nothing but
// unsuccessful statuses, the result is NO_VALID_RELEASE.
std::expected<std::optional<UpdateRelease>, std::string> UpdateClient::check() const {
    std::optional<std::string> remembered_error;
    std::optional<Manifest> manifest;
    for (const auto& endpoint : settings_.endpoints) {
        auto url = expand_endpoint(endpoint, settings_.platform, current_version_);
        if (!url) {
            log::error(CLIENT_LOG_TARGET, "failed to check for updates: {}", url.error());
            remembered_error = url.error();
            continue;
        }
        log::debug(CLIENT_LOG_TARGET, "checking for updates {}", url->href());

        auto response = fetch_endpoint(settings_, *url);
        if (!response) {
            log::error(CLIENT_LOG_TARGET, "failed to check for updates: {}", response.error());
            remembered_error = response.error();
            continue;
        }
        if (response->status == 204) {
            log::debug(CLIENT_LOG_TARGET, "update endpoint returned 204 No Content");
            // 204 is a full answer: later endpoints are not asked, and errors of earlier ones are
            // dropped.
            return std::nullopt;
        }
        if (!is_success(response->status)) {
            log::error(CLIENT_LOG_TARGET, "update endpoint did not respond with a successful status code");
            // No error is remembered here, so one from an earlier endpoint stays the one reported.
            continue;
        }
        auto parsed = read_manifest(response->body);
        if (!parsed) {
            log::error(CLIENT_LOG_TARGET, "failed to deserialize update response: {}", parsed.error());
            remembered_error = parsed.error();
            continue;
        }
        if (log::enabled(log::Level::Debug)) {
            log::debug(CLIENT_LOG_TARGET, "parsed release response {}", parsed->json.dump());
        }
        // An earlier endpoint may have failed; without the reset its error would be returned below
        // in spite of the manifest just found.
        remembered_error.reset();
        manifest = std::move(*parsed);
        break;
    }
    if (remembered_error) return std::unexpected(std::move(*remembered_error));
    if (!manifest) return std::unexpected(std::string(NO_VALID_RELEASE));

    // Only a strictly higher precedence counts as an update. From 1.2.3-rc.1 to 1.2.3 is one; from
    // 1.2.3+a to 1.2.3+b is not, as build metadata does not rank, and an older release is not
    // offered.
    if (semver::compare_precedence(manifest->version, current_version_) != std::strong_ordering::greater) {
        return std::nullopt;
    }
    // The package is chosen after the version test, so a manifest without one for this platform is
    // an error only when its release is newer.
    auto download = select_download(*manifest, target_candidates(settings_.platform));
    if (!download) return std::unexpected(download.error());
    return UpdateRelease{
        .version = manifest->version_text,
        .current_version = settings_.current_version,
        .notes = manifest->notes,
        .pub_date = manifest->pub_date,
        .download_url = std::move(download->url),
        .signature = std::move(download->signature),
        .raw_json = std::move(manifest->json),
    };
}

std::expected<ByteChain, std::string> UpdateClient::download_and_verify(const UpdateRelease& release,
                                                                        const ChunkCallback& on_chunk) const {
    // Key and signature are read first, so that a release that cannot verify costs no download.
    auto key = minisign::decode_public_key(settings_.pubkey);
    if (!key) return std::unexpected(key.error());
    auto signature = minisign::decode_signature(release.signature);
    if (!signature) return std::unexpected(signature.error());

    auto client = http::Client::create(http_options(settings_));
    if (!client) return std::unexpected(client.error());
    const std::uint64_t cap = settings_.limits.package_bytes;
    ByteChain package;
    std::optional<std::string> refusal;
    std::optional<std::uint64_t> total;
    http::ResponseHandlers handlers{
        .on_head =
            [&](const http::ResponseHead& head) {
                if (!is_success(head.status)) {
                    refusal = fmt::format("Download request failed with status: {}",
                                          http::status_text(head.status));
                    return false;
                }
                total = http::content_length(head);
                // An empty total compares below any number, so a response without a length goes
                // ahead and is bounded by the count in on_data.
                if (total > cap) refusal = fmt::format("the update package is larger than {} bytes", cap);
                return !refusal;
            },
        .on_data =
            [&](std::span<const std::uint8_t> chunk) {
                // The whole package is held in memory, so no server may send more than the cap. A
                // body longer than its Content-Length is not refused for that alone: the progress
                // goes past 100 and the signature decides.
                if (chunk.size() > cap - package.size()) {
                    refusal = fmt::format("the update package is larger than {} bytes", cap);
                    return false;
                }
                // The callback gets the length of this chunk, not the running sum, and an empty
                // total if the server declared none. An empty std::function would throw when
                // called, hence the test.
                if (on_chunk) on_chunk(chunk.size(), total);
                package.append(chunk);
                return true;
            },
    };
    const http::Header accept{"Accept", "application/octet-stream"};
    auto head = client->get(release.download_url.href(), std::span(&accept, 1), handlers);
    if (!head) return std::unexpected(head.error().description);
    if (refusal) return std::unexpected(std::move(*refusal));

    // The signature covers the whole package, so it can only be checked once the last chunk is in;
    // until then the bytes have no standing.
    if (auto verified = minisign::verify(*key, *signature, package.pieces()); !verified) {
        return std::unexpected(verified.error());
    }
    // A valid signature alone does not show that the package belongs to the announced release, so
    // the version is checked against the signature too.
    if (auto bound = minisign::check_signed_version(*signature, release.version); !bound) {
        return std::unexpected(bound.error());
    }
    return package;
}

// Expects a package that download_and_verify has returned; nothing is verified again here before
// it goes to disk.
std::expected<PreparedInstaller, std::string> UpdateClient::prepare_installer(
    const UpdateRelease& release, const ByteChain& package) const {
    bool windows = settings_.platform.os == "windows";
    auto written =
        write_installer(package, settings_.product_name, release.version,
                        settings_.platform.os == "linux" ? InstallerSystem::Linux : InstallerSystem::Windows);
    if (!written) return std::unexpected(written.error());
    // Taken now because written->file is moved into the result at the end.
    std::string file = path_to_utf8(written->file);

    // Outside Windows this default stands: the written file is itself the program and gets no
    // parameters. On Windows the two installer formats replace it with a command that carries the
    // install mode.
    InstallerCommand command{.program = file, .parameters = {}};
    if (windows && written->format == InstallerFormat::Executable) {
        command = executable_installer_command(file, settings_.install_mode);
    } else if (windows && written->format == InstallerFormat::WindowsInstaller) {
        const char* system_root = std::getenv("SYSTEMROOT");
        command = windows_installer_command(
            file, settings_.install_mode,
            system_root ? std::optional<std::string_view>(system_root) : std::nullopt);
    }
    return PreparedInstaller{.file = std::move(written->file), .command = std::move(command)};
}

// The hook runs before the start is attempted, so it has already run when an error comes back from
// here.
std::expected<void, std::string> UpdateClient::launch_installer(const PreparedInstaller& installer) const {
    if (before_exit_hook_) {
        log::debug(CLIENT_LOG_TARGET, "running on_before_exit hook");
        before_exit_hook_();
    }
    std::string parameters = installer.command.joined_parameters();
    log::debug(CLIENT_LOG_TARGET, "Executing updater {} with parameters: {}", installer.command.program,
               parameters);
    return platform::installer::start_installer(path_from_utf8(installer.command.program), parameters);
}

// Stops at the first failing stage, so nothing is written to disk before the package has been
// verified, and the hook does not run unless the installer file is ready.
std::expected<void, std::string> UpdateClient::download_and_install(const UpdateRelease& release,
                                                                    const ChunkCallback& on_chunk) const {
    auto package = download_and_verify(release, on_chunk);
    if (!package) return std::unexpected(package.error());
    auto installer = prepare_installer(release, *package);
    if (!installer) return std::unexpected(installer.error());
    return launch_installer(*installer);
}

}  // namespace merrowin::updater
