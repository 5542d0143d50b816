// The update task against the fake host and a scripted update client.
#include "updater/update_flow.h"

#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>
#include <asio/use_future.hpp>

#include "platform/core/runtime.h"
#include "support/captured_log.h"
#include "support/fake_host.h"
#include "updater/update_texts.h"

namespace merrowin::updater {
namespace {

using namespace std::chrono_literals;
using merrowin::testing::FakeHost;
using merrowin::testing::FakeWindow;

// One check's outcome: a release of this version, no release (empty text) or an error.
struct Offer {
    std::string version;
    std::optional<std::string> error;
};
Offer release(std::string version) {
    return {.version = std::move(version), .error = std::nullopt};
}
// Its empty version is what makes check() report that there is no release.
const Offer NO_RELEASE{.version = "", .error = std::nullopt};
Offer failure(std::string error) {
    return {.version = "", .error = std::move(error)};
}

// The update endpoint and package as the scripted client sees them. Shared with the client,
// which runs on the runtime's threads.
struct Endpoint {
    // The client and the source factory hold this for every access to the fields below. The tests
    // set some of those fields without it, but only before they start a task.
    std::mutex mutex;
    std::deque<Offer> offers;  // one per check; when none is left, creating a client ends the task
    std::optional<std::string> create_error;
    // Passed along with every chunk. With none, or with 0, no percentage can be worked out and the
    // title stays as it was.
    std::optional<std::uint64_t> total;
    std::vector<std::size_t> chunks;
    std::optional<std::string> install_error = "the signature does not match";  // none: the installer runs
    // Runs on the client's thread after each chunk has been reported, with the mutex released.
    std::function<void()> after_chunk;
    int checks = 0;
    int downloads = 0;
};

class ScriptedSource final : public UpdateSource {
public:
    explicit ScriptedSource(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

    // Uses up one offer per call. front() needs a non-empty queue, which holds because make_source
    // throws on an empty script before it builds a source, and each source is expected to check
    // once.
    std::expected<std::optional<UpdateRelease>, std::string> check() override {
        std::lock_guard lock(endpoint_->mutex);
        ++endpoint_->checks;
        Offer offer = endpoint_->offers.front();
        endpoint_->offers.pop_front();
        // The error is tested first because failure() leaves the version empty too; the other way
        // round, a failed check would pass for one without a release.
        if (offer.error) return std::unexpected(*offer.error);
        if (offer.version.empty()) return std::nullopt;
        // The line breaks and spaces around the notes are deliberate: the prompt is expected to
        // end in "Faster start" with nothing around it.
        return UpdateRelease{.version = offer.version,
                             .current_version = "0.2.0",
                             .notes = "\n  Faster start\n",
                             .pub_date = std::nullopt,
                             .download_url = *url::parse("https://downloads.example/m.deb"),
                             .signature = "c2ln",
                             .raw_json = {}};
    }

    std::expected<void, std::string> download_and_install(const UpdateRelease&,
                                                          const ChunkCallback& on_chunk) override {
        std::vector<std::size_t> chunks;
        std::optional<std::uint64_t> total;
        std::function<void()> after_chunk;
        {
            // The script is copied out so that the callbacks below run without the endpoint's
            // mutex.
            std::lock_guard lock(endpoint_->mutex);
            ++endpoint_->downloads;
            chunks = endpoint_->chunks;
            total = endpoint_->total;
            after_chunk = endpoint_->after_chunk;
        }
        for (auto chunk : chunks) {
            on_chunk(chunk, total);
            // Must follow on_chunk, so that the title read is posted behind the title change that
            // the same chunk caused.
            if (after_chunk) after_chunk();
        }
        std::lock_guard lock(endpoint_->mutex);
        // Success means that the installer has started, after which the task is expected to end
        // the process.
        if (endpoint_->install_error) return std::unexpected(*endpoint_->install_error);
        return {};
    }

private:
    std::shared_ptr<Endpoint> endpoint_;
};

class UpdateFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::WindowBuilder main;
        main.label = "main";
        main.title = "Bookkeeping";  // the page's title, so a restored "Merrowin" shows
        ASSERT_TRUE(host_.build_window(main));
        // Reads the title on the main thread once the chunk's own title work there has run.
        endpoint_->after_chunk = [this] {
            host_.post([this] {
                if (auto main = host_.find("main")) titles_.push_back(main->title());
            });
        };
    }

    // Each task starts with no declined version, like a fresh run of the program. It refers to the
    // fixture's host and language flag, so it must not outlive the fixture; the endpoint is
    // shared.
    [[nodiscard]] UpdateTask new_task() {
        return UpdateTask{
            .host = host_,
            .make_source = [endpoint =
                                endpoint_]() -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
                std::lock_guard lock(endpoint->mutex);
                // Tested before the script, so a creation error leaves the queued offer unused.
                if (endpoint->create_error) return std::unexpected(*endpoint->create_error);
                // Thrown, not returned: the loop logs a returned check error and carries on, while
                // an exception leaves it and comes out of the future. The loop test needs this to
                // finish.
                if (endpoint->offers.empty()) throw std::runtime_error("the script has ended");
                return std::make_unique<ScriptedSource>(endpoint);
            },
            .choose_norwegian = [this] { return norwegian_; },
            .declined_version = std::nullopt};
    }

    // Replaces the whole script, so an offer that an earlier cycle left unused cannot leak into
    // the next one.
    void offer(std::vector<Offer> offers) {
        std::lock_guard lock(endpoint_->mutex);
        endpoint_->offers.assign(offers.begin(), offers.end());
    }

    // Plays the main loop: runs posted work and answers new prompts as `answer_` says.
    void pump() {
        // Held while posted work and answers run. The mutex is not recursive, so neither may call
        // boxes() or pump().
        std::lock_guard lock(pump_mutex_);
        host_.run_posted();
        for (; answered_ < host_.boxes.size(); ++answered_) {
            auto& box = host_.boxes[answered_];
            // A skipped box still counts as answered. A prompt that appears while `answer_` is
            // empty is therefore never answered here later, even if `answer_` is set; the test has
            // to answer it itself.
            if (!box.box.buttons || !answer_) continue;
            if (*answer_ == Answer::Drop) {
                box.answer = nullptr;  // the box went away without an answer
            } else {
                box.answer(*answer_ == Answer::Install);
            }
        }
    }

    // Waits in steps of 1 ms and pumps between them, because the task itself waits for posted work
    // and for answers. Blocking on the future at once would leave both sides waiting forever.
    template <typename T>
    T finish(std::future<T> done) {
        while (done.wait_for(1ms) != std::future_status::ready) pump();
        // Runs what the task posted just before it ended, such as a title change, so that the
        // checks after this see the final state.
        pump();
        // Rethrows whatever exception ended the coroutine.
        return done.get();
    }

    // The coroutine works on the caller's task by reference, so the caller can read
    // `declined_version` afterwards.
    std::expected<void, std::string> cycle(UpdateTask& task) {
        return finish(asio::co_spawn(platform::runtime::executor(), update_cycle(task), asio::use_future));
    }

    // Returns copies taken under the lock, so a test can inspect them without holding it. Boxes
    // add up over the whole test.
    [[nodiscard]] std::vector<platform::MessageBoxRequest> boxes() {
        std::lock_guard lock(pump_mutex_);
        std::vector<platform::MessageBoxRequest> shown;
        for (const auto& box : host_.boxes) shown.push_back(box.box);
        return shown;
    }

    [[nodiscard]] std::shared_ptr<FakeWindow> main_window() { return host_.find("main"); }

    enum class Answer { Install, Later, Drop };

    merrowin::testing::CapturedLog log_;
    FakeHost host_;
    std::shared_ptr<Endpoint> endpoint_ = std::make_shared<Endpoint>();
    std::mutex pump_mutex_;
    // Index of the first box that pump() has not looked at yet; it only grows, so each box is
    // handled once.
    std::size_t answered_ = 0;
    // Empty leaves new prompts open.
    std::optional<Answer> answer_ = Answer::Later;
    bool norwegian_ = false;
    std::vector<std::string> titles_;  // the main window's title after each chunk
};

TEST_F(UpdateFlowTest, NoReleaseAndFailedChecksShowNothing) {
    struct Case {
        std::optional<std::string> create_error;
        Offer offer;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {std::nullopt, NO_RELEASE, std::nullopt},
        {std::nullopt, failure("the response is not valid JSON"), "the response is not valid JSON"},
        {"Updater does not have any endpoints set.", NO_RELEASE, "Updater does not have any endpoints set."},
    };
    for (const auto& c : cases) {
        // Set anew for each case. In the last one the source is never created, so its offer is not
        // reached.
        endpoint_->create_error = c.create_error;
        offer({c.offer});
        auto task = new_task();
        auto ended = cycle(task);
        if (c.error) {
            ASSERT_FALSE(ended);
            EXPECT_EQ(ended.error(), *c.error);
        } else {
            EXPECT_TRUE(ended);
        }
        EXPECT_TRUE(boxes().empty());
        EXPECT_EQ(main_window()->title(), "Bookkeeping");
        EXPECT_EQ(endpoint_->downloads, 0);
    }
    EXPECT_TRUE(log_.lines().empty()) << "the cycle itself logs nothing; the loop logs its errors";
}

TEST_F(UpdateFlowTest, PromptsOnceForEachVersionNotDeclined) {
    auto task = new_task();
    // One offer per cycle: the first is prompted and declined, the second is the same version and
    // stays silent, the third prompts again.
    offer({release("0.3.0"), release("0.3.0"), release("0.4.0")});
    ASSERT_TRUE(cycle(task));
    ASSERT_EQ(boxes().size(), 1u);
    const auto prompt = boxes()[0];
    EXPECT_EQ(prompt.title, "Merrowin update available");
    EXPECT_EQ(prompt.text, "Merrowin 0.3.0 is ready to install. You have version 0.2.0.\n\nFaster start");
    EXPECT_EQ(prompt.kind, platform::MessageKind::Info);
    EXPECT_EQ(prompt.buttons, std::pair(std::string("Update and restart"), std::string("Later")));
    EXPECT_EQ(prompt.owner, "main");
    EXPECT_EQ(task.declined_version, "0.3.0");

    ASSERT_TRUE(cycle(task));
    EXPECT_EQ(boxes().size(), 1u) << "a declined version is not offered again";
    ASSERT_TRUE(cycle(task));
    ASSERT_EQ(boxes().size(), 2u) << "another version is offered";
    EXPECT_EQ(boxes()[1].text, "Merrowin 0.4.0 is ready to install. You have version 0.2.0.\n\nFaster start");
    EXPECT_EQ(task.declined_version, "0.4.0") << "each decline replaces the last";

    // A box that goes away without an answer declines too; a new run has forgotten every decline.
    answer_ = Answer::Drop;
    // The new task has no memory of the decline of 0.4.0, so that version brings up a third box.
    auto restarted = new_task();
    offer({release("0.4.0")});
    ASSERT_TRUE(cycle(restarted));
    EXPECT_EQ(boxes().size(), 3u);
    EXPECT_EQ(restarted.declined_version, "0.4.0");
    EXPECT_EQ(endpoint_->downloads, 0);
    EXPECT_EQ(main_window()->title(), "Bookkeeping");
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(UpdateFlowTest, ProgressInTheTitleAndAFailureBoxInThePromptsLanguage) {
    const std::string dash = "\xE2\x80\x93";
    auto english = [&](int percent) {
        return "Merrowin " + dash + " downloading update (" + std::to_string(percent) + "%)";
    };
    struct Case {
        bool norwegian;
        std::optional<std::uint64_t> total;
        std::vector<std::size_t> chunks;
        std::vector<std::string> titles;
    };
    // Percentages are of the running sum and round down: with a total of 3, two chunks of 1 give
    // 66, not 67. With 1000 announced, 600 and then 700 give 60 and 130.
    const Case cases[] = {
        {false, 1000, {300, 300, 400}, {english(30), english(60), english(100)}},
        {false, 1000, {600, 700}, {english(60), english(130)}},  // more than announced: not clamped
        {false, 3, {1, 1, 1}, {english(33), english(66), english(100)}},
        {false, std::nullopt, {500, 500}, {"Bookkeeping", "Bookkeeping"}},
        {false, 0, {500, 500}, {"Bookkeeping", "Bookkeeping"}},
        {true,
         1000,
         {70, 930},
         {"Merrowin " + dash + " laster ned oppdatering (7 %)",
          "Merrowin " + dash + " laster ned oppdatering (100 %)"}},
    };
    answer_ = Answer::Install;
    for (const auto& c : cases) {
        norwegian_ = c.norwegian;
        endpoint_->total = c.total;
        endpoint_->chunks = c.chunks;
        titles_.clear();
        // The previous case left the title as "Merrowin". Starting from another text shows both
        // that chunks without a usable total leave it alone and that the failure sets it.
        ASSERT_TRUE(main_window()->set_title("Bookkeeping"));
        // Boxes from earlier cases are still listed, so this case's prompt is at this index and
        // its failure box comes right after.
        std::size_t shown = boxes().size();
        auto task = new_task();
        offer({release("0.3.0")});

        auto ended = cycle(task);
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), "the signature does not match");
        EXPECT_EQ(titles_, c.titles);
        EXPECT_EQ(main_window()->title(), "Merrowin") << "restored after the failure";
        EXPECT_FALSE(task.declined_version) << "the same release is offered again next time";

        auto texts = update_texts(c.norwegian);
        // Kept in a local because `failure` below refers to an element of it.
        auto all = boxes();
        ASSERT_EQ(all.size(), shown + 2);
        EXPECT_EQ(all[shown].title, texts.title);
        EXPECT_EQ(all[shown].buttons, std::pair(texts.install_label, texts.later_label));
        const auto& failure = all[shown + 1];
        EXPECT_EQ(failure.title, texts.title);
        EXPECT_EQ(failure.text, texts.failure_message);
        EXPECT_EQ(failure.kind, platform::MessageKind::Error);
        EXPECT_FALSE(failure.buttons) << "a single OK button";
        EXPECT_FALSE(failure.owner);
    }
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(UpdateFlowTest, AStartedInstallerEndsTheProcessThroughTheHostWithStatusZero) {
    answer_ = Answer::Install;
    // With no error the client reports success, which takes the task down the path that ends the
    // process.
    endpoint_->install_error = std::nullopt;
    endpoint_->total = 1000;
    endpoint_->chunks = {1000};
    auto task = new_task();
    offer({release("0.3.0")});
    try {
        (void)cycle(task);
        FAIL() << "the process should have ended";
    } catch (const FakeHost::ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 0);
    }
    EXPECT_EQ(boxes().size(), 1u) << "the prompt, and no failure box";
    EXPECT_EQ(titles_, std::vector<std::string>{"Merrowin \xE2\x80\x93 downloading update (100%)"});
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(UpdateFlowTest, WithoutAMainWindowThePromptHasNoOwnerAndNoTitleChanges) {
    // Closed before the task starts, so the prompt has no window to belong to and the title reads
    // after each chunk find none.
    main_window()->request_close();
    answer_ = Answer::Install;
    endpoint_->total = 1000;
    endpoint_->chunks = {500, 500};
    auto task = new_task();
    offer({release("0.3.0")});
    ASSERT_FALSE(cycle(task));
    auto all = boxes();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].owner);
    EXPECT_EQ(all[1].kind, platform::MessageKind::Error);
    EXPECT_EQ(titles_, (std::vector<std::string>{}));
    // The host still lists the closed window, which shows that its title was not touched either.
    EXPECT_EQ(host_.windows[0]->current_title, "Bookkeeping");
}

TEST_F(UpdateFlowTest, LoopLogsFailuresAndDoesNotCheckWhileThePromptIsOpen) {
    answer_ = std::nullopt;  // the prompt stays open until the test answers it
    // Check 1 fails and is logged, check 2 opens the prompt, check 3 finds the version just
    // declined, check 4 finds nothing. The fifth attempt finds the script empty and throws, which
    // leaves the count at 4.
    offer({failure("endpoint unreachable"), release("0.3.0"), release("0.3.0"), NO_RELEASE});
    auto task = new_task();
    task.declined_version = "0.3.0";  // a new run starts without the decline of an earlier one
    auto done =
        asio::co_spawn(platform::runtime::executor(), update_loop(std::move(task), 10ms), asio::use_future);

    // Bounds the wait, so a loop that never prompts fails the assertion below and does not hang
    // the test.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (boxes().empty() && std::chrono::steady_clock::now() < deadline) pump();
    ASSERT_EQ(boxes().size(), 1u);
    // At least 30 ms, or three of the loop's 10 ms intervals: time enough for a loop that ignored
    // the open prompt to go past two checks.
    for (int i = 0; i < 30; ++i) {
        pump();
        std::this_thread::sleep_for(1ms);
    }
    {
        // The loop is still running here, so the count is read under the lock; after finish() it
        // no longer needs one.
        std::lock_guard lock(endpoint_->mutex);
        EXPECT_EQ(endpoint_->checks, 2) << "no check while the prompt is open";
    }
    {
        std::lock_guard lock(pump_mutex_);
        // Declines by hand, since pump() has already passed this box. The loop can then go on to
        // check 3.
        host_.boxes[0].answer(false);
    }
    EXPECT_THROW(finish(std::move(done)), std::runtime_error) << "the script's end stops the loop";
    EXPECT_EQ(endpoint_->checks, 4);
    EXPECT_EQ(boxes().size(), 1u) << "the declined version is not offered again";
    // One line only: neither the decline nor the exception that ends the loop is logged.
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{
                  "[merrowin_desktop::updater][WARN] update check failed: endpoint unreachable"});
}

}  // namespace
}  // namespace merrowin::updater
