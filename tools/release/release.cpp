#include "release.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/core.h>
#include <sodium.h>
#include <unistr.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "pe_version.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/semver.h"
#include "updater/target_platform.h"
#include "foundation/url/url.h"

// Declared outside the namespaces, since inside one it would name another variable. run_program
// hands it to the programs it starts, so they see the same environment as this process.
extern char** environ;

namespace merrowin::release {
namespace {

namespace fs = std::filesystem;
using namespace merrowin::updater;

// What a Debian package of this program is published under: the client of a packaged build looks
// for the first name, a build with no installer kind (one run from its build folder) for the second.
constexpr std::array<std::string_view, 2> DEBIAN_TARGETS = {"linux-x86_64-deb", "linux-x86_64"};
constexpr std::string_view DEBIAN_ARCHITECTURE = "amd64";
// The same for the Windows installer: a build marked "nsis", and one with no installer kind.
constexpr std::array<std::string_view, 2> WINDOWS_TARGETS = {"windows-x86_64-nsis", "windows-x86_64"};
// The Windows Installer package is for builds marked "msi" only: one with no installer kind takes
// the executable installer.
constexpr std::array<std::string_view, 1> MSI_TARGETS = {"windows-x86_64-msi"};

// What a release can hold: one package of each kind, told apart by name.
enum class PackageKind { Debian, WindowsInstaller, WindowsInstallerPackage };

// The views and the span point at constants in this file, so a copy stays valid for as long as the
// program runs.
struct PackageKindInfo {
    PackageKind kind;
    std::string_view extension;
    std::string_view os;
    std::string_view installer_kind;
    std::span<const std::string_view> targets;
};

constexpr std::array<PackageKindInfo, 3> PACKAGE_KINDS = {{
    {PackageKind::Debian, ".deb", "linux", "deb", DEBIAN_TARGETS},
    {PackageKind::WindowsInstaller, ".exe", "windows", "nsis", WINDOWS_TARGETS},
    {PackageKind::WindowsInstallerPackage, ".msi", "windows", "msi", MSI_TARGETS},
}};

// Goes by the last extension alone, matching case: "demo_1.2.0_amd64.deb" gives ".deb". Later code
// uses the result without a test, which holds because make_release has turned away other names
// before that.
std::optional<PackageKindInfo> kind_of(const fs::path& package) {
    for (const auto& info : PACKAGE_KINDS) {
        if (package.extension() == info.extension) return info;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
    return bytes;
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test has to come after it to catch a full disk. A failed
    // open shows up there as well.
    out.close();
    if (!out) return std::unexpected(fmt::format("cannot write {}", path.string()));
    return {};
}

struct Finished {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string output;
};

// Runs a program found on the PATH with the arguments as given (no shell), its standard output
// captured; standard input and error stay this process's, so minisign can ask for the key's password.
std::expected<Finished, std::string> run_program(const std::vector<std::string>& arguments) {
    // posix_spawnp wants pointers to non-const text but does not write through them. They point
    // into the arguments, which must stay in place until the call returns.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::array<int, 2> pipe_ends{};
    if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child now holds its own writing end. Were this one left open, the loop below would never
    // see the end of the output.
    close(pipe_ends[1]);
    Finished finished;
    if (spawned == 0) {
        std::array<char, 4096> buffer{};
        ssize_t got = 0;
        // Drains the pipe before waiting for the child: with the order reversed, a child that
        // fills the pipe would block and never exit. A read broken off by a signal is tried again.
        while ((got = read(pipe_ends[0], buffer.data(), buffer.size())) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0) finished.output.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    close(pipe_ends[0]);
    if (spawned != 0) return std::unexpected(fmt::format("cannot run {}", arguments.front()));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal keeps the -1, which callers treat as failure like any other
    // non-zero status.
    if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
    return finished;
}

// A private folder inside the release folder (so that its files can be renamed into place),
// removed with whatever is left in it.
class StagingFolder {
public:
    static std::expected<StagingFolder, std::string> make(const fs::path& inside) {
        // mkdtemp replaces the six X's in this very string and creates the folder for its owner
        // alone, so the name has to be a writable variable.
        std::string name = (inside / ".merrowin-release-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) {
            return std::unexpected(fmt::format("cannot make a staging folder in {}", inside.string()));
        }
        return StagingFolder(name);
    }
    // Empties the source path, so that the moved-from object's destructor does not delete the
    // folder still in use.
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

std::string base64(std::string_view bytes) {
    // The length includes a NUL that libsodium writes. Three bytes such as "abc" need 5: "YWJj"
    // and the NUL, which is dropped afterwards.
    std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();  // the terminating NUL
    return encoded;
}

// The Debian form of a semantic version: a pre-release sorts before its release with "~".
std::string debian_version(const semver::Version& version) {
    // For example, 1.2.0-rc.1+build.5 becomes 1.2.0~rc.1+build.5, while a plain 1.2.0 is left as
    // it is.
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    // Appended in place: `"~" + std::string&&` trips a false -Wrestrict in GCC 12 at -O3.
    auto append_joined = [&text](char lead, const std::vector<std::string>& identifiers) {
        if (identifiers.empty()) return;
        text += lead;
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            if (i > 0) text += '.';
            text += identifiers[i];
        }
    };
    append_joined('~', version.pre_release);
    append_joined('+', version.build);
    return text;
}

// Package file names go into URLs and trusted comments as they are.
bool is_plain_file_name(std::string_view name) {
    // A space or percent sign would need escaping in a URL, a slash would lead to another folder,
    // and a tab would split the trusted comment into other fields. A leading dot is refused too,
    // which rules out "." and "..".
    return !name.empty() && name.front() != '.' && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '+' || c == '~' || c == '-';
    });
}

// The installer must say it is this release's version (its version resource's ProductVersion).
std::expected<void, std::string> check_installer(const fs::path& package, std::string_view version) {
    auto bytes = read_file(package);
    if (!bytes) return std::unexpected(bytes.error());
    auto product_version =
        read_product_version(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!product_version) {
        return std::unexpected(
            fmt::format("{} is no Windows installer: {}", package.string(), product_version.error()));
    }
    if (*product_version != version) {
        return std::unexpected(fmt::format("{} has ProductVersion \"{}\", expected \"{}\"", package.string(),
                                           *product_version, version));
    }
    return {};
}

// The Windows Installer package must say it is this release's version: its SemanticVersion property
// the version itself, its ProductVersion (all that Windows Installer compares) the version's
// major.minor.patch. msitools' msiinfo reads the Property table.
std::expected<void, std::string> check_msi(const fs::path& package, const semver::Version& version,
                                           std::string_view version_text) {
    auto exported = run_program({"msiinfo", "export", package.string(), "Property"});
    if (!exported) return std::unexpected(exported.error());
    if (exported->status != 0)
        return std::unexpected(fmt::format("{} is no Windows Installer package", package.string()));
    std::map<std::string, std::string, std::less<>> properties;
    for (std::string_view rest = exported->output; !rest.empty();) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto tab = line.find('\t'); tab != std::string_view::npos)
            properties.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    const std::array<std::pair<std::string_view, std::string>, 2> expected = {{
        {"SemanticVersion", std::string(version_text)},
        {"ProductVersion", fmt::format("{}.{}.{}", version.major, version.minor, version.patch)},
    }};
    for (const auto& [property, value] : expected) {
        auto found = properties.find(property);
        std::string_view actual = found == properties.end() ? "" : std::string_view(found->second);
        if (actual != value) {
            return std::unexpected(
                fmt::format("{} has {} \"{}\", expected \"{}\"", package.string(), property, actual, value));
        }
    }
    return {};
}

// A Windows package of either kind names this release's version.
std::expected<void, std::string> check_windows_package(const fs::path& package,
                                                       const semver::Version& version,
                                                       std::string_view version_text) {
    if (kind_of(package)->kind == PackageKind::WindowsInstallerPackage)
        return check_msi(package, version, version_text);
    return check_installer(package, version_text);
}

// The package must be this program's Debian package of exactly this version, for this architecture,
// or a Windows installer or Windows Installer package of this version.
std::expected<void, std::string> check_package(const fs::path& package, const semver::Version& version,
                                               std::string_view version_text) {
    auto name = package.filename().string();
    if (!is_plain_file_name(name)) {
        return std::unexpected(
            fmt::format("the package file name \"{}\" may only hold letters, digits and . _ + ~ -", name));
    }
    std::error_code error;
    if (!fs::is_regular_file(package, error))
        return std::unexpected(fmt::format("{} is not a file", package.string()));
    if (kind_of(package)->kind != PackageKind::Debian)
        return check_windows_package(package, version, version_text);
    auto fields =
        run_program({"dpkg-deb", "--field", package.string(), "Package", "Version", "Architecture"});
    if (!fields) return std::unexpected(fields.error());
    if (fields->status != 0)
        return std::unexpected(fmt::format("{} is not a Debian package", package.string()));
    std::map<std::string, std::string, std::less<>> values;
    for (std::string_view rest = fields->output; !rest.empty();) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (auto colon = line.find(": "); colon != std::string_view::npos) {
            values.emplace(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    const std::array<std::pair<std::string_view, std::string>, 3> expected = {{
        {"Package", std::string(config::app_config().package.package_name)},
        {"Version", debian_version(version)},
        {"Architecture", std::string(DEBIAN_ARCHITECTURE)},
    }};
    for (const auto& [field, value] : expected) {
        auto found = values.find(field);
        std::string_view actual = found == values.end() ? "" : std::string_view(found->second);
        if (actual != value) {
            return std::unexpected(
                fmt::format("{} has {} \"{}\", expected \"{}\"", package.string(), field, actual, value));
        }
    }
    return {};
}

// An existing manifest that cannot be read or parsed stops the release, because there is then no
// version to compare the new one with.
std::expected<semver::Version, std::string> replaced_version(const fs::path& manifest_file) {
    auto text = read_file(manifest_file);
    if (!text) return std::unexpected(text.error());
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(fmt::format("{} is not JSON", manifest_file.string()));
    auto manifest = parse_manifest(std::move(json));
    if (!manifest) {
        return std::unexpected(
            fmt::format("{} is not a release manifest: {}", manifest_file.string(), manifest.error()));
    }
    return manifest->version;
}

std::expected<void, std::string> check_base_url(std::string_view base_url) {
    auto parsed = url::parse(base_url);
    // The address is later joined to file names as plain text, so it must end in a slash and carry
    // no query or fragment. It must also equal its parsed form: check_as_the_client_does compares
    // parsed download addresses with this text, and one the parser rewrites would not match.
    if (!parsed || parsed->scheme() != "https" || !base_url.ends_with('/') || parsed->query() ||
        parsed->fragment() || parsed->href() != base_url) {
        return std::unexpected(fmt::format(
            "the download address \"{}\" is not an https URL of a folder (ending in \"/\")", base_url));
    }
    return {};
}

// Looks for the whole field among those separated by tabs. For version 1.2.0, the field
// "version:1.2.0" matches and "version:1.2.0-rc.1" does not.
bool signs_version(const minisign::Signature& signature, std::string_view version) {
    std::string_view rest = signature.trusted_comment;
    const std::string field = fmt::format("version:{}", version);
    while (true) {
        auto tab = rest.find('\t');
        if (rest.substr(0, tab) == field) return true;
        if (tab == std::string_view::npos) return false;
        rest.remove_prefix(tab + 1);
    }
}

// One package ready to publish. The bytes are read after minisign has run, and the same copy is
// verified and then written out, so a file that changed in between fails the check.
struct SignedPackage {
    PackageKindInfo kind;
    std::string name;
    std::string bytes;
    std::string signature_file;  // the text minisign wrote
};

std::expected<SignedPackage, std::string> sign(const fs::path& package, const ReleaseRequest& request,
                                               const fs::path& staging) {
    auto name = package.filename().string();
    auto signature_path = staging / (name + ".minisig");
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The signature covers this text as well. Tabs separate its fields, and signs_version relies
    // on them to find the version.
    auto comment = fmt::format("timestamp:{}\tfile:{}\tversion:{}", now.time_since_epoch().count(), name,
                               request.version);
    auto signing = run_program({"minisign", "-S", "-s", request.secret_key.string(), "-m", package.string(),
                                "-x", signature_path.string(), "-t", comment});
    if (!signing) return std::unexpected(signing.error());
    if (signing->status != 0) {
        return std::unexpected(fmt::format("minisign could not sign {} with the key {}", package.string(),
                                           request.secret_key.string()));
    }
    auto bytes = read_file(package);
    if (!bytes) return std::unexpected(bytes.error());
    auto signature_file = read_file(signature_path);
    if (!signature_file) return std::unexpected(signature_file.error());
    return SignedPackage{.kind = *kind_of(package),
                         .name = std::move(name),
                         .bytes = std::move(*bytes),
                         .signature_file = std::move(*signature_file)};
}

// Signs the installer with Authenticode into the staging folder (the minisign signature then covers
// the Authenticode-signed file), stamped by the time-stamping server, and checks that the result
// still names the release's version.
std::expected<fs::path, std::string> authenticode_sign(const fs::path& installer,
                                                       const ReleaseRequest& request,
                                                       const semver::Version& version,
                                                       const fs::path& staging) {
    auto output = staging / installer.filename();
    std::vector<std::string> command{"osslsigncode", "sign",
                                     "-certs",       request.authenticode_certificate.string(),
                                     "-key",         request.authenticode_key.string(),
                                     "-n",           std::string(config::app_config().product_name),
                                     "-h",           "sha256"};
    command.insert(command.end(),
                   {"-ts", request.timestamp_url, "-in", installer.string(), "-out", output.string()});
    auto signing = run_program(command);
    if (!signing) return std::unexpected(signing.error());
    if (signing->status != 0) {
        return std::unexpected(fmt::format(
            "osslsigncode could not sign {} with the certificate {} and the time-stamping server {}",
            installer.string(), request.authenticode_certificate.string(), request.timestamp_url));
    }
    if (auto checked = check_windows_package(output, version, request.version); !checked)
        return std::unexpected(checked.error());
    return output;
}

nlohmann::json manifest_of(const ReleaseRequest& request, std::span<const SignedPackage> packages) {
    nlohmann::json platforms = nlohmann::json::object();
    for (const auto& package : packages) {
        // Each target of the kind gets the same entry: one .deb is listed under both
        // linux-x86_64-deb and linux-x86_64, with one URL and one signature. The signature is the
        // whole text minisign wrote, comment lines included, in base64 so that it fits on one
        // line.
        for (auto target : package.kind.targets) {
            platforms[std::string(target)] = {{"url", request.base_url + package.name},
                                              {"signature", base64(package.signature_file)}};
        }
    }
    // Cut to whole seconds, as %S would otherwise print a fraction.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    nlohmann::json manifest{{"version", request.version},
                            {"pub_date", fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now)},
                            {"platforms", std::move(platforms)}};
    // Without notes the key is left out rather than set to null.
    if (request.notes) manifest["notes"] = *request.notes;
    return manifest;
}

// Reads the manifest back as the update client does, for each packaged build and for one with no
// installer kind, and verifies what each would download against the build's key.
std::expected<void, std::string> check_as_the_client_does(const nlohmann::json& json,
                                                          const ReleaseRequest& request,
                                                          std::span<const SignedPackage> packages) {
    auto manifest = parse_manifest(json);
    if (!manifest)
        return std::unexpected(fmt::format("the manifest does not read back: {}", manifest.error()));
    if (manifest->version_text != request.version) {
        return std::unexpected("the manifest reads back with another version");
    }
    auto key = minisign::decode_public_key(request.pubkey);
    if (!key) return std::unexpected(fmt::format("the build's update key cannot be read: {}", key.error()));
    std::vector<TargetPlatform> platforms;
    for (const auto& package : packages) {
        // A target without the installer kind is the one a build with no kind looks for.
        for (auto target : package.kind.targets) {
            std::string_view kind =
                std::ranges::count(target, '-') == 2 ? package.kind.installer_kind : INSTALLER_KIND_UNKNOWN;
            platforms.push_back(
                {.os = std::string(package.kind.os), .arch = "x86_64", .installer_kind = std::string(kind)});
        }
    }
    for (const auto& platform : platforms) {
        auto candidates = target_candidates(platform);
        auto download = select_download(*manifest, candidates);
        if (!download) return std::unexpected(download.error());
        auto package = std::ranges::find_if(packages, [&](const SignedPackage& p) {
            return download->url.href() == request.base_url + p.name;
        });
        if (package == packages.end()) {
            return std::unexpected(fmt::format(
                "the manifest points at {}, which is no package of this release", download->url.href()));
        }
        auto signature = minisign::decode_signature(download->signature);
        if (!signature) return std::unexpected(signature.error());
        std::array<std::span<const std::uint8_t>, 1> data = {std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(package->bytes.data()), package->bytes.size())};
        if (auto verified = minisign::verify(*key, *signature, data); !verified) {
            return std::unexpected(
                fmt::format("the signature of {} does not verify with the build's update key: {}",
                            package->name, verified.error()));
        }
        if (auto bound = minisign::check_signed_version(*signature, manifest->version_text); !bound) {
            return std::unexpected(bound.error());
        }
        // The client lets a signature without a version pass; a release made here always binds it.
        if (!signs_version(*signature, request.version)) {
            return std::unexpected(
                fmt::format("the signature of {} does not name version {}", package->name, request.version));
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> make_release(const ReleaseRequest& request) {
    auto version = semver::parse(request.version);
    if (!version) {
        return std::unexpected(
            fmt::format("\"{}\" is not a semantic version: {}", request.version, version.error()));
    }
    if (auto checked = check_base_url(request.base_url); !checked) return checked;
    if (request.notes && u8_check(reinterpret_cast<const std::uint8_t*>(request.notes->data()),
                                  request.notes->size()) != nullptr) {
        return std::unexpected("the notes are not UTF-8 text");
    }
    std::error_code error;
    if (!fs::is_directory(request.folder, error)) {
        return std::unexpected(fmt::format("the release folder {} does not exist", request.folder.string()));
    }
    auto manifest_path = request.folder / MANIFEST_FILE;
    if (fs::exists(manifest_path, error)) {
        auto previous = replaced_version(manifest_path);
        if (!previous) return std::unexpected(previous.error());
        if (semver::compare_precedence(*version, *previous) <= 0) {
            return std::unexpected(fmt::format("version {} is not newer than {}, the release it replaces",
                                               request.version, previous->to_string()));
        }
    }
    if (request.packages.empty()) return std::unexpected("no package given");
    // One package of each kind per release: a second would claim the same targets.
    std::vector<PackageKind> kinds;
    for (const auto& package : request.packages) {
        auto kind = kind_of(package);
        if (!kind) {
            return std::unexpected(
                fmt::format("{} is neither a Debian package (.deb), a Windows installer (.exe) nor a Windows "
                            "Installer package (.msi)",
                            package.string()));
        }
        if (std::ranges::find(kinds, kind->kind) != kinds.end()) {
            return std::unexpected(
                "a release holds one Debian package, one Windows installer and one Windows Installer "
                "package");
        }
        kinds.push_back(kind->kind);
    }
    for (const auto& package : request.packages) {
        if (auto checked = check_package(package, *version, request.version); !checked) return checked;
        if (kind_of(package)->kind != PackageKind::Debian && request.authenticode_certificate.empty() &&
            !request.allow_unsigned) {
            return std::unexpected(
                fmt::format("{} would go out without an Authenticode signature: give --authenticode-cert, "
                            "--authenticode-key and --timestamp-url, or --allow-unsigned",
                            package.string()));
        }
    }

    auto staging = StagingFolder::make(request.folder);
    if (!staging) return std::unexpected(staging.error());
    std::vector<SignedPackage> packages;
    for (const auto& given : request.packages) {
        fs::path package = given;
        if (kind_of(package)->kind != PackageKind::Debian && !request.authenticode_certificate.empty()) {
            auto signed_installer = authenticode_sign(package, request, *version, staging->path());
            if (!signed_installer) return std::unexpected(signed_installer.error());
            package = *signed_installer;
        }
        auto signed_package = sign(package, request, staging->path());
        if (!signed_package) return std::unexpected(signed_package.error());
        packages.push_back(std::move(*signed_package));
    }
    auto manifest = manifest_of(request, packages);
    if (auto checked = check_as_the_client_does(manifest, request, packages); !checked) {
        return std::unexpected(fmt::format("refusing to publish: {}", checked.error()));
    }

    for (const auto& package : packages) {
        if (auto written = write_file(staging->path() / package.name, package.bytes); !written)
            return written;
    }
    if (auto written = write_file(staging->path() / MANIFEST_FILE, manifest.dump(2) + "\n"); !written) {
        return written;
    }
    // The manifest goes last, so a client never reads one whose files are not there yet.
    std::vector<std::string> files;
    for (const auto& package : packages) {
        files.push_back(package.name);
        files.push_back(package.name + ".minisig");
    }
    files.emplace_back(MANIFEST_FILE);
    for (const auto& file : files) {
        fs::rename(staging->path() / file, request.folder / file, error);
        if (error)
            return std::unexpected(
                fmt::format("cannot write {}: {}", (request.folder / file).string(), error.message()));
    }
    return {};
}

}  // namespace merrowin::release
