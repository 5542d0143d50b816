// The downloaded package: what kind it is (by its first bytes), the installer inside a ZIP
// archive, writing the installer into a new private temporary directory, and removing the
// directories earlier updates left there.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "updater/byte_chain.h"

namespace merrowin::updater {

inline constexpr std::string_view INVALID_PACKAGE_FORMAT = "invalid updater binary format";
inline constexpr std::string_view ARCHIVE_WITHOUT_INSTALLER =
    "binary for the current target not found in the archive";
inline constexpr std::string_view TEMPORARY_DIRECTORY_FAILED = "failed to create temporary directory";
// What a program without a ZIP reader (the Linux one) answers for an archive.
inline constexpr std::string_view ZIP_PACKAGES_UNREAD = "this program reads no ZIP packages";

enum class PackageFormat { Zip, Executable, WindowsInstaller, DebianPackage };

// The system the installer is for, which decides the packages it takes.
enum class InstallerSystem { Windows, Linux };

// Recognises the package by its first bytes. For Windows: a ZIP archive (local file header, empty
// archive, spanned-archive marker, or the spanned-archive start "PK00PK\3\4"), "MZ", or the
// compound-file signature of a Windows Installer package. For Linux only a Debian package
// ("!<arch>\n"): the desktop's default handler might hand anything else to a compatibility layer
// that runs it. Anything else fails with INVALID_PACKAGE_FORMAT.
[[nodiscard]] std::expected<PackageFormat, std::string> recognise_package(std::span<const std::uint8_t> head,
                                                                          InstallerSystem system);

// What can be installed: the file name extension tells the system how to run it.
enum class InstallerFormat { Executable, WindowsInstaller, DebianPackage };

[[nodiscard]] std::string_view file_extension(InstallerFormat format);

// A ZIP archive held in memory, read-only. The pieces must outlive the archive. Only the Windows
// program reads them; elsewhere every call fails with ZIP_PACKAGES_UNREAD.
class InstallerArchive {
public:
    [[nodiscard]] static std::expected<InstallerArchive, std::string> open(const ByteChain& package);
    ~InstallerArchive();
    InstallerArchive(InstallerArchive&&) noexcept;
    InstallerArchive& operator=(InstallerArchive&&) noexcept;

    // The first entry, in archive order, whose name ends in ".exe" or ".msi"; fails with
    // ARCHIVE_WITHOUT_INSTALLER when there is none. The entry's name is used for nothing else.
    [[nodiscard]] std::expected<InstallerFormat, std::string> find_installer();

    // Streams the found entry's bytes to `sink`; a sink that returns false stops the copy.
    [[nodiscard]] std::expected<void, std::string> read_installer(
        const std::function<bool(std::span<const std::uint8_t>)>& sink);

private:
    struct State;
    explicit InstallerArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct WrittenInstaller {
    std::filesystem::path file;
    InstallerFormat format;
};

// Writes the installer the package holds into a new private directory under the system's
// temporary folder, named "{product}-{version}-updater-XXXXXX", as "{product}-{version}-installer"
// plus the extension of its format. A ZIP archive contributes only its installer entry's bytes;
// no name or path from the archive is used. `version` must be a semantic version's normal form,
// which keeps it a plain file-name component. On failure nothing is left behind.
[[nodiscard]] std::expected<WrittenInstaller, std::string> write_installer(const ByteChain& package,
                                                                           std::string_view product,
                                                                           std::string_view version,
                                                                           InstallerSystem system);

// Whether `name` is one write_installer gives a directory of `product`'s: "{product}-{version}-
// updater-" and the six letters or digits the system added.
[[nodiscard]] bool installer_directory_name(std::string_view name, std::string_view product);

// An installer may still be reading its file when the program starts again (a package manager the
// user has yet to confirm): only directories older than this are removed.
inline constexpr std::chrono::hours LEFT_INSTALLER_AGE{1};

// Removes `product`'s installer directories (by installer_directory_name) that earlier updates left
// under the system's temporary folder and that were last changed before `changed_before`.
void remove_left_installers(std::string_view product, std::chrono::system_clock::time_point changed_before);

}  // namespace merrowin::updater
