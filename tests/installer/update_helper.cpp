// The Windows update path as the shell runs it, without a webview: the real update client, update
// flow and task-dialog prompts on the Win32 host, holding the shell's instance lock.
//   update_helper.exe ENDPOINT RESULT_FILE [INSTALLER_KIND]
// One update cycle against ENDPOINT (the test's server, trusted through the test CA), as a program
// marked INSTALLER_KIND ("nsis" by default). When the installer has started, the flow ends the
// process with status 0, as the shell does. When the cycle ends otherwise, RESULT_FILE gets
// "error: <the cycle's error>" (or "no update"), renamed into place whole, and the process keeps
// its windows (the flow's failure box) until the test makes RESULT_FILE.release; it then ends
// with status 3.
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include <sodium.h>

#include "config/config.h"
#include "platform/core/runtime.h"
#include "platform/core/single_instance.h"
#include "platform/win32/win32_host.h"
#include "platform/winapi/win32_text.h"
#include "updater/update_flow.h"

namespace {

using namespace merrowin;
using namespace std::chrono_literals;

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

std::filesystem::path from_linux(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

updater::ClientSettings settings(const std::string& endpoint, const std::string& kind) {
    return {
        .endpoints = {endpoint},
        .pubkey = base64(read(from_linux(MERROWIN_SOURCE_DIR "/tools/devserver/updater-key/minisign.pub"))),
        .install_mode = updater::InstallMode::Passive,
        .current_version = std::string(config::VERSION),
        .product_name = std::string(config::PRODUCT_NAME),
        .extra_ca_file = from_linux(MERROWIN_SOURCE_DIR "/tools/devserver/tls/ca.crt"),
        .platform = {.os = "windows", .arch = "x86_64", .installer_kind = kind},
        // Small enough that a stalled server ends the download within seconds.
        .limits = {.connect_time = 5s, .stall_bytes_per_second = 1024, .stall_window = 2s}};
}

void write_result(const std::wstring& file, const std::string& text) {
    const std::wstring part = file + L".part";
    std::ofstream(std::filesystem::path(part), std::ios::binary) << text;
    MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

asio::awaitable<void> one_cycle(updater::UpdateTask& task, std::wstring result_file) {
    auto ended = co_await updater::update_cycle(task);
    write_result(result_file, ended ? "no update" : "error: " + ended.error());
    const std::wstring release = result_file + L".release";
    while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES)
        co_await platform::runtime::sleep(50ms);
    task.host.end_process(3);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || argc > 4 || sodium_init() < 0) return 2;
    const std::string endpoint = platform::win32::narrow(argv[1]);
    const std::string kind = argc == 4 ? platform::win32::narrow(argv[3]) : "nsis";
    const std::wstring result_file = argv[2];

    auto instance = platform::claim_instance(config::APP_IDENTIFIER, "");
    if (!instance || !std::holds_alternative<std::unique_ptr<platform::InstanceLock>>(*instance)) return 2;

    platform::win32::Win32Host host([](platform::win32::EnvironmentCreated created) {
        created(std::unexpected("this program builds no webview"));
    });
    updater::UpdateTask task{
        .host = host,
        .make_source = [endpoint,
                        kind]() -> std::expected<std::unique_ptr<updater::UpdateSource>, std::string> {
            auto client = updater::UpdateClient::create(settings(endpoint, kind));
            if (!client) return std::unexpected(client.error());
            return updater::client_source(std::move(*client));
        },
        .choose_norwegian = [] { return language::prefers_norwegian(); },
        .declined_version = std::nullopt};
    auto ran = host.run([&]() -> std::expected<void, std::string> {
        platform::runtime::spawn(one_cycle(task, result_file));
        return {};
    });
    return ran ? 0 : 2;
}
