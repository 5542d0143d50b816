// The background update task: checks for a newer signed release at start and then every few
// hours, asks the user, shows the download's progress in the main window's title and hands the
// verified release to the installer.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "config/config.h"
#include "language/language.h"
#include "platform/core/host.h"
#include "updater/update_client.h"

namespace merrowin::updater {

// The pause after every cycle, whatever its outcome. Only development builds may shorten it.
inline constexpr std::chrono::seconds UPDATE_RECHECK_INTERVAL{config::build::UPDATE_RECHECK_SECONDS};

// The two things the task asks of the update client.
class UpdateSource {
public:
    virtual ~UpdateSource() = default;
    [[nodiscard]] virtual std::expected<std::optional<UpdateRelease>, std::string> check() = 0;
    // Downloads, verifies and starts the installer; success means the installer runs, and the
    // task then ends the process.
    [[nodiscard]] virtual std::expected<void, std::string> download_and_install(
        const UpdateRelease& release, const ChunkCallback& on_chunk) = 0;
};

using SourceFactory = std::function<std::expected<std::unique_ptr<UpdateSource>, std::string>()>;

// The task's view of an update client.
[[nodiscard]] std::unique_ptr<UpdateSource> client_source(UpdateClient client);

// The update client made from the build's own settings.
[[nodiscard]] std::expected<std::unique_ptr<UpdateSource>, std::string> built_in_source();

// What the task keeps between cycles, and the parts it works with.
struct UpdateTask {
    platform::Host& host;
    SourceFactory make_source = built_in_source;
    std::function<bool()> choose_norwegian = [] { return language::prefers_norwegian(); };
    // The last offered version the user did not install; it is not offered again in this run.
    std::optional<std::string> declined_version;
};

// One check, and the prompt and installation if a release not yet declined is offered. Ends with
// the error of a failed creation, check or installation; nothing else is logged here.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> update_cycle(UpdateTask& task);

// Runs a cycle at once and then one `interval` after each cycle has ended, for ever; every failed
// cycle is one warn line.
[[nodiscard]] asio::awaitable<void> update_loop(
    UpdateTask task, std::chrono::steady_clock::duration interval = UPDATE_RECHECK_INTERVAL);

// Starts the update loop with the built-in parts as a task nobody waits for, once the installers
// earlier updates left behind have been removed.
void start_update_loop(platform::Host& host);

}  // namespace merrowin::updater
