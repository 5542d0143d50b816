#include "updater/package.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "foundation/log/log.h"
#include "foundation/files/stdio_file.h"
#include "platform/installer/private_directory.h"
#include "updater/client_log.h"
#include "updater/quote.h"
#include "updater/semver.h"

namespace merrowin::updater {
namespace {

constexpr std::size_t READ_BLOCK_SIZE = 64 * 1024;

bool starts_with(std::span<const std::uint8_t> head, std::initializer_list<std::uint8_t> bytes) {
    return head.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
}

std::string zip_error_text(zip_error_t* error) {
    return zip_error_strerror(error);
}

// Removes a directory and what is in it unless released.
class DirectoryGuard {
public:
    explicit DirectoryGuard(std::filesystem::path path) : path_(std::move(path)) {}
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
    if (system == InstallerSystem::Linux) {
        if (starts_with(head, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'})) return PackageFormat::DebianPackage;
        return std::unexpected(std::string(INVALID_PACKAGE_FORMAT));
    }
    if (starts_with(head, {0x50, 0x4B, 0x03, 0x04}) || starts_with(head, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(head, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with(head, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
        return PackageFormat::Zip;
    }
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
    return "";
}

struct InstallerArchive::State {
    std::vector<zip_buffer_fragment_t> fragments;
    zip_t* archive = nullptr;
    std::optional<zip_uint64_t> installer_index;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (archive != nullptr) zip_discard(archive);
    }
};

InstallerArchive::InstallerArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallerArchive::~InstallerArchive() = default;
InstallerArchive::InstallerArchive(InstallerArchive&&) noexcept = default;
InstallerArchive& InstallerArchive::operator=(InstallerArchive&&) noexcept = default;

std::expected<InstallerArchive, std::string> InstallerArchive::open(const ByteChain& package) {
    auto state = std::make_unique<State>();
    for (auto piece : package.pieces()) {
        // libzip reads through the fragments and never writes them (read-only source).
        state->fragments.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_fragment_create(state->fragments.data(), state->fragments.size(), 0, &error);
    if (source == nullptr) {
        std::string text = fmt::format("failed to read the update archive: {}", zip_error_text(&error));
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (state->archive == nullptr) {
        zip_source_free(source);
        std::string text = fmt::format("failed to read the update archive: {}", zip_error_text(&error));
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);
    return InstallerArchive(std::move(state));
}

std::expected<InstallerFormat, std::string> InstallerArchive::find_installer() {
    zip_int64_t count = zip_get_num_entries(state_->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(state_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr) continue;
        std::string_view text(name);
        std::optional<InstallerFormat> format;
        if (text.ends_with(".exe")) format = InstallerFormat::Executable;
        if (text.ends_with(".msi")) format = InstallerFormat::WindowsInstaller;
        if (format) {
            state_->installer_index = static_cast<zip_uint64_t>(i);
            return *format;
        }
    }
    return std::unexpected(std::string(ARCHIVE_WITHOUT_INSTALLER));
}

std::expected<void, std::string> InstallerArchive::read_installer(
    const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    if (!state_->installer_index) return std::unexpected(std::string(ARCHIVE_WITHOUT_INSTALLER));
    zip_file_t* file = zip_fopen_index(state_->archive, *state_->installer_index, 0);
    if (file == nullptr) {
        return std::unexpected(
            fmt::format("failed to unpack the update archive: {}", zip_strerror(state_->archive)));
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owned(file, &zip_fclose);
    std::vector<std::uint8_t> buffer(READ_BLOCK_SIZE);
    while (true) {
        zip_int64_t count = zip_fread(file, buffer.data(), buffer.size());
        if (count < 0) {
            return std::unexpected(
                fmt::format("failed to unpack the update archive: {}", zip_file_strerror(file)));
        }
        if (count == 0) return {};
        if (!sink(std::span(buffer.data(), static_cast<std::size_t>(count)))) return {};
    }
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

    auto package_format = recognise_package(package.prefix(8), system);
    if (!package_format) return std::unexpected(package_format.error());

    std::optional<InstallerArchive> archive;
    InstallerFormat format = InstallerFormat::Executable;
    switch (*package_format) {
        case PackageFormat::Zip: {
            auto opened = InstallerArchive::open(package);
            if (!opened) return std::unexpected(opened.error());
            auto found = opened->find_installer();
            if (!found) return std::unexpected(found.error());
            format = *found;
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
        log::debug(CLIENT_LOG_TARGET, "could not create the installer's directory: {}", directory.error());
        return std::unexpected(std::string(TEMPORARY_DIRECTORY_FAILED));
    }
    DirectoryGuard guard(*directory);

    std::filesystem::path file =
        *directory / fmt::format("{}-{}-installer{}", product, version, file_extension(format));
    files::StdioFile out = files::open_stdio_file(file, "wb");
    bool write_failed = !out;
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
