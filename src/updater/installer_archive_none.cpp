// The Linux program installs only Debian packages (recognise_package): it carries no ZIP reader,
// and with it none of libzip's libraries (OpenSSL's among them) in its memory.
#include "updater/package.h"

namespace merrowin::updater {

struct InstallerArchive::State {};

InstallerArchive::InstallerArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallerArchive::~InstallerArchive() = default;
InstallerArchive::InstallerArchive(InstallerArchive&&) noexcept = default;
InstallerArchive& InstallerArchive::operator=(InstallerArchive&&) noexcept = default;

std::expected<InstallerArchive, std::string> InstallerArchive::open(const ByteChain&) {
    return std::unexpected(std::string(ZIP_PACKAGES_UNREAD));
}

std::expected<InstallerFormat, std::string> InstallerArchive::find_installer() {
    return std::unexpected(std::string(ZIP_PACKAGES_UNREAD));
}

std::expected<void, std::string> InstallerArchive::read_installer(
    const std::function<bool(std::span<const std::uint8_t>)>&) {
    return std::unexpected(std::string(ZIP_PACKAGES_UNREAD));
}

}  // namespace merrowin::updater
