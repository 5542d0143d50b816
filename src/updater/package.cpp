#include "updater/package.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "foundation/files/stdio_file.h"
#include "platform/installer/private_directory.h"
#include "updater/client_log.h"
#include "updater/quote.h"
#include "updater/semver.h"

namespace merrowin::updater {
namespace {

// The size is compared first, so a package shorter than the signature gives false instead of
// reading past its end.
bool starts_with(std::span<const std::uint8_t> head, std::initializer_list<std::uint8_t> bytes) {
    return head.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
}

// Removes a directory and what is in it unless released.
class DirectoryGuard {
public:
    explicit DirectoryGuard(std::filesystem::path path) : path_(std::move(path)) {}
    // An empty path means released, so nothing is removed. Removal errors are dropped: a
    // destructor running during an early return has nowhere to report them.
    ~DirectoryGuard() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

}  // namespace

std::expected<PackageFormat, std::string> recognise_package(std::span<const std::uint8_t> head,
                                                            InstallerSystem system) {
    // Linux returns from this branch in both cases, so a ZIP archive or an "MZ" file is never
    // recognised there.
    if (system == InstallerSystem::Linux) {
        if (starts_with(head, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'})) return PackageFormat::DebianPackage;
        return std::unexpected(std::string(INVALID_PACKAGE_FORMAT));
    }
    if (starts_with(head, {0x50, 0x4B, 0x03, 0x04}) || starts_with(head, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(head, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with(head, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
        return PackageFormat::Zip;
    }
    // Two bytes decide here: a head of 4D 5A 90 00 gives Executable. Nothing beyond the signature
    // is examined.
    if (starts_with(head, {0x4D, 0x5A})) return PackageFormat::Executable;
    if (starts_with(head, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return PackageFormat::WindowsInstaller;
    return std::unexpected(std::string(INVALID_PACKAGE_FORMAT));
}

std::string_view file_extension(InstallerFormat format) {
    switch (format) {
        case InstallerFormat::Executable: return ".exe";
        case InstallerFormat::WindowsInstaller: return ".msi";
        case InstallerFormat::DebianPackage: return ".deb";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "";
}

std::expected<WrittenInstaller, std::string> write_installer(const ByteChain& package,
                                                             std::string_view product,
                                                             std::string_view version,
                                                             InstallerSystem system) {
    // The version becomes part of a path; only a semantic version's normal form is accepted, and
    // its characters ([0-9A-Za-z.+-], no empty identifier) cannot leave the directory.
    auto parsed_version = semver::parse(version);
    if (!parsed_version || parsed_version->to_string() != version) {
        return std::unexpected(fmt::format("invalid release version {}", quote(version)));
    }

    // Eight bytes are enough for the longest signatures compared, such as "!<arch>\n".
    auto package_format = recognise_package(package.prefix(8), system);
    if (!package_format) return std::unexpected(package_format.error());

    std::optional<InstallerArchive> archive;
    // The initial value is only a placeholder; each case of the switch sets the format or returns.
    InstallerFormat format = InstallerFormat::Executable;
    switch (*package_format) {
        case PackageFormat::Zip: {
            auto opened = InstallerArchive::open(package);
            if (!opened) return std::unexpected(opened.error());
            auto found = opened->find_installer();
            if (!found) return std::unexpected(found.error());
            format = *found;
            // Moved out of the case so that it survives until the copy. The entry index moves
            // along with it, and `package` must stay alive because the archive reads from its
            // pieces.
            archive = std::move(*opened);
            break;
        }
        case PackageFormat::Executable: format = InstallerFormat::Executable; break;
        case PackageFormat::WindowsInstaller: format = InstallerFormat::WindowsInstaller; break;
        case PackageFormat::DebianPackage: format = InstallerFormat::DebianPackage; break;
    }

    auto directory =
        platform::installer::create_private_temp_directory(fmt::format("{}-{}-updater-", product, version));
    if (!directory) {
        // The detailed reason goes to the log only; the caller gets the fixed text.
        log::debug(CLIENT_LOG_TARGET, "could not create the installer's directory: {}", directory.error());
        return std::unexpected(std::string(TEMPORARY_DIRECTORY_FAILED));
    }
    // Declared before the output file, so an early return destroys the file object first. On
    // Windows a file that is still open can keep its directory from being removed.
    DirectoryGuard guard(*directory);

    std::filesystem::path file =
        *directory / fmt::format("{}-{}-installer{}", product, version, file_extension(format));
    files::StdioFile out = files::open_stdio_file(file, "wb");
    bool write_failed = !out;
    // Once a write fails, the flag stays set and later calls write nothing. Returning false ends
    // both copy loops, and a failed open takes the same path because the flag starts out set.
    auto write = [&](std::span<const std::uint8_t> bytes) {
        if (!write_failed)
            write_failed = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size();
        return !write_failed;
    };
    if (archive) {
        if (auto copied = archive->read_installer(write); !copied) return std::unexpected(copied.error());
    } else {
        for (auto piece : package.pieces()) {
            if (!write(piece)) break;
        }
    }
    // fclose flushes what is buffered, so its failure is a failed write too.
    if (write_failed || std::fclose(out.release()) != 0)
        return std::unexpected(fmt::format("failed to write the installer to {}", file.string()));

    // From here on the directory belongs to the caller. Releasing any earlier would leave a
    // partial installer behind on failure.
    guard.release();
    return WrittenInstaller{.file = std::move(file), .format = format};
}

bool installer_directory_name(std::string_view name, std::string_view product) {
    constexpr std::string_view MARK = "-updater-";
    constexpr std::size_t SUFFIX_LENGTH = 6;
    auto alphanumeric = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (!name.starts_with(product) || name.size() < product.size() + 1 + MARK.size() + SUFFIX_LENGTH)
        return false;
    name.remove_prefix(product.size());
    if (name.front() != '-') return false;
    name.remove_prefix(1);
    std::string_view suffix = name.substr(name.size() - SUFFIX_LENGTH);
    std::string_view version = name.substr(0, name.size() - SUFFIX_LENGTH);
    if (!version.ends_with(MARK) || !std::ranges::all_of(suffix, alphanumeric)) return false;
    version.remove_suffix(MARK.size());
    // A semantic version's characters.
    return !version.empty() && std::ranges::all_of(version, [&](char c) {
        return alphanumeric(c) || c == '.' || c == '-' || c == '+';
    });
}

void remove_left_installers(std::string_view product, std::chrono::system_clock::time_point changed_before) {
    platform::installer::remove_private_temp_directories(
        [product](std::string_view name) { return installer_directory_name(name, product); }, changed_before);
}

}  // namespace merrowin::updater
