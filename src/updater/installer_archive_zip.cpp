// The installer inside a ZIP archive, read with libzip: only Windows packages come as ZIP
// archives, so only the Windows program carries the reader (installer_archive_none.cpp).
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "updater/package.h"

namespace merrowin::updater {
namespace {

constexpr std::size_t READ_BLOCK_SIZE = 64 * 1024;

std::string zip_error_text(zip_error_t* error) {
    return zip_error_strerror(error);
}

}  // namespace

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

}  // namespace merrowin::updater
