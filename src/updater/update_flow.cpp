#include "updater/update_flow.h"

#include <cstdint>
#include <utility>

#include "foundation/log/log.h"
#include "platform/core/runtime.h"
#include "updater/package.h"
#include "updater/update_texts.h"

namespace merrowin::updater {
namespace {

namespace runtime = platform::runtime;

class ClientSource final : public UpdateSource {
public:
    explicit ClientSource(UpdateClient client) : client_(std::move(client)) {}

    std::expected<std::optional<UpdateRelease>, std::string> check() override { return client_.check(); }

    std::expected<void, std::string> download_and_install(const UpdateRelease& release,
                                                          const ChunkCallback& on_chunk) override {
        return client_.download_and_install(release, on_chunk);
    }

private:
    UpdateClient client_;
};

// Delivers "not the first button" when the host lets go of the answer callback without calling
// it, so a box that ends without an answer cannot leave the task waiting.
struct PendingAnswer {
    runtime::OneShot<bool> channel;
    PendingAnswer() = default;
    // A copy would send false from its own destructor while the question is still open.
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    // This also runs after a real answer has gone out, so the channel must keep the first value it
    // was sent.
    ~PendingAnswer() { channel.send(false); }
};

// Shows the prompt, owned by the main window when there is one; the channel carries true for the
// first button.
runtime::OneShot<bool> show_prompt(platform::Host& host, platform::MessageBoxRequest box) {
    auto pending = std::make_shared<PendingAnswer>();
    // Taken before pending is moved into the posted function below, which leaves the local pointer
    // empty.
    runtime::OneShot<bool> answer = pending->channel;
    // The posted function and the answer callback share the pending answer. If either is dropped
    // unused, the last pointer goes with it and the destructor answers false.
    host.post([&host, box = std::move(box), pending = std::move(pending)]() mutable {
        if (host.find_window(config::MAIN_WINDOW_LABEL)) box.owner = std::string(config::MAIN_WINDOW_LABEL);
        host.message_box(std::move(box),
                         [pending](bool first_button) { pending->channel.send(first_button); });
    });
    return answer;
}

void show_failure(platform::Host& host, const UpdateTexts& texts) {
    platform::MessageBoxRequest box{.title = texts.title,
                             .text = texts.failure_message,
                             .kind = platform::MessageKind::Error,
                             .buttons = std::nullopt,
                             .owner = std::nullopt};
    host.post([&host, box = std::move(box)]() mutable { host.message_box(std::move(box), nullptr); });
}

}  // namespace

std::unique_ptr<UpdateSource> client_source(UpdateClient client) {
    return std::make_unique<ClientSource>(std::move(client));
}

std::expected<std::unique_ptr<UpdateSource>, std::string> built_in_source() {
    auto client = UpdateClient::create(ClientSettings::from_build());
    if (!client) return std::unexpected(client.error());
    return client_source(std::move(*client));
}

asio::awaitable<std::expected<void, std::string>> update_cycle(UpdateTask& task) {
    platform::Host& host = task.host;
    auto source = task.make_source();
    if (!source) co_return std::unexpected(source.error());
    // The source and the check's result live in the coroutine's frame, so these references hold
    // across every co_await below.
    UpdateSource& client = **source;

    auto checked = co_await runtime::run_long([&client] { return client.check(); });
    if (!checked) co_return std::unexpected(checked.error());
    if (!*checked) co_return std::expected<void, std::string>{};
    const UpdateRelease& release = **checked;
    // An empty optional equals no version, so the first offer always passes. The match is exact:
    // declining 1.1 does not hold back 1.2.
    if (task.declined_version == release.version) co_return std::expected<void, std::string>{};

    const UpdateTexts texts = update_texts(task.choose_norwegian());
    auto answer = show_prompt(
        host, {.title = texts.title,
               .text = prompt_body(texts, release.version, release.current_version, release.notes),
               .kind = platform::MessageKind::Info,
               .buttons = std::pair(texts.install_label, texts.later_label),
               .owner = std::nullopt});
    // False stands for the second button and for a box that ended without an answer; both count as
    // declining.
    bool install = co_await answer.receive();
    if (!install) {
        task.declined_version = release.version;
        co_return std::expected<void, std::string>{};
    }

    auto main = co_await runtime::on_main(host, [&host] { return host.find_window(config::MAIN_WINDOW_LABEL); });
    std::uint64_t downloaded = 0;
    // Captures by reference, which holds because the cycle awaits the download that calls it. An
    // unknown or zero total gives no percentage and avoids dividing by zero. The division rounds
    // down: 1999 of 2000 bytes shows 99.
    ChunkCallback on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        if (!total || *total == 0 || !main) return;
        // Shown as computed: a server that sends more than it announced goes past 100.
        std::uint64_t percent = downloaded * 100 / *total;
        host.post([main, title = progress_title(texts.norwegian, percent)] { main->set_title(title); });
    };
    auto installed =
        co_await runtime::run_long([&] { return client.download_and_install(release, on_chunk); });
    // The installer runs and replaces this program once it has gone.
    if (installed) host.end_process(0);

    // Goes through post as the progress titles do, since one of them may still be waiting to run.
    if (main) host.post([main] { main->set_title(NORMAL_MAIN_TITLE); });
    // The declined version stays as it was, so the next cycle offers this release again.
    show_failure(host, texts);
    co_return std::unexpected(std::move(installed.error()));
}

// The task is taken by value so that it lives in the coroutine's frame; update_cycle only borrows
// it.
asio::awaitable<void> update_loop(UpdateTask task, std::chrono::steady_clock::duration interval) {
    task.declined_version.reset();
    while (true) {
        // Awaiting the whole cycle before the pause keeps cycles from overlapping, however long
        // the user leaves the prompt open.
        auto ended = co_await update_cycle(task);
        if (!ended) log::warn(log::TARGET_UPDATER, "update check failed: {}", ended.error());
        co_await runtime::sleep(interval);
    }
}

namespace {

// First, on the pool the checks use, the installers earlier updates left behind.
asio::awaitable<void> remove_left_installers_then_loop(UpdateTask task) {
    co_await runtime::run_long([] {
        remove_left_installers(config::PRODUCT_NAME, std::chrono::system_clock::now() - LEFT_INSTALLER_AGE);
    });
    co_await update_loop(std::move(task));
}

}  // namespace

void start_update_loop(platform::Host& host) {
    runtime::spawn(remove_left_installers_then_loop(
        UpdateTask{.host = host,
                   .make_source = built_in_source,
                   .choose_norwegian = [] { return language::prefers_norwegian(); },
                   .declined_version = std::nullopt}));
}

}  // namespace merrowin::updater
