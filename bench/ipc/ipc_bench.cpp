// Command round trip page -> shell -> page: the page awaits a command the shell refuses (no work
// beyond the channel: bridge world, caller check, permission table, answer on the main thread),
// against a bare WebKitGTK window whose script message handler with reply answers at once. Each
// program runs ROUNDS times, alternating, in one session; the page times its calls with
// performance.now() and posts the times.
//   ipc_bench [CALLS] [ROUNDS] [SHELL]   (inside tools/desktop-session.sh; 10000 calls, 3 rounds by
//                                         default; SHELL: another build's program; 0 calls make
//                                         only the warm-up, the baseline of a profile)
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/support/spawn_quiet.h"
#include "config/config.h"

extern char** environ;

namespace {

constexpr int WARM_UP_CALLS = 100;
constexpr int BATCH = 50;

// WebKit clamps performance.now() to whole milliseconds, a few times one round trip, so the page
// times batches of awaited calls and reports the time per call of each batch (a clamped
// millisecond is then 0.02 ms of a call), and the time of all its calls together, whose mean the
// clamping does not move.
std::string page(int calls) {
    return R"(<!doctype html><html><head><title>bench</title></head><body><script>
const calls = )" +
           std::to_string(calls) + R"(, warmUp = )" + std::to_string(WARM_UP_CALLS) + R"(, batch = )" +
           std::to_string(BATCH) + R"(;
const call = window.__MERROWIN_IPC__
  ? () => window.__MERROWIN_IPC__.invoke('nope', {})
  : () => window.webkit.messageHandlers.bare.postMessage('{}');
let refused = 0;
const once = async () => {
  try { await call(); } catch (error) {
    // The shell rejects with the text, WebKit's handler with an Error carrying it.
    if ((error?.message ?? error) === 'Command nope not allowed by ACL') ++refused;
  }
};
window.addEventListener('load', async () => {
  for (let i = 0; i < warmUp; ++i) await once();
  refused = 0;
  const times = [];
  const first = performance.now();
  for (let done = 0; done < calls; done += batch) {
    const start = performance.now();
    for (let i = 0; i < batch; ++i) await once();
    times.push((performance.now() - start) / batch);
  }
  const total = performance.now() - first;
  await fetch('/result', {method: 'POST', body: JSON.stringify({times, total, refused})});
});
</script></body></html>)";
}

class Results {
public:
    void put(nlohmann::json value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        changed_.notify_all();
    }
    std::optional<nlohmann::json> take(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return value_.has_value(); })) return std::nullopt;
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<nlohmann::json> value_;
};

struct Run {
    std::vector<double> times_ms;
    double total_ms = 0;
    int refused = 0;
};

Run run_once(const std::vector<std::string>& command, Results& results) {
    pid_t pid = merrowin::bench::spawn_quiet(command);
    auto result = results.take(std::chrono::seconds(300));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!result) {
        std::fprintf(stderr, "%s never posted its times\n", command[0].c_str());
        std::exit(1);
    }
    return {(*result)["times"].get<std::vector<double>>(), (*result)["total"].get<double>(),
            (*result)["refused"].get<int>()};
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) / BATCH * BATCH : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    auto url = merrowin::config::web_app_url();
    Results results;
    httplib::Server server;
    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(page(calls), "text/html; charset=utf-8");
    });
    server.Post("/result", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_content("", "text/plain");
        results.put(nlohmann::json::parse(request.body, nullptr, false));
    });
    if (!server.bind_to_port("127.0.0.1", url.port().value_or(80))) return 1;
    std::thread serving([&] { server.listen_after_bind(); });

    const std::vector<std::string> shell = {argc > 3 ? argv[3] : MERROWIN_DESKTOP_BINARY};
    const std::vector<std::string> bare = {BARE_IPC_WINDOW_BINARY, url.href()};
    std::vector<double> shell_ms, bare_ms;
    double shell_total_ms = 0, bare_total_ms = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so neither always meets the warmer caches.
        for (int turn = 0; turn < 2; ++turn) {
            bool shell_turn = (round + turn) % 2 == 0;
            auto run = run_once(shell_turn ? shell : bare, results);
            if (run.refused != calls) {
                std::fprintf(stderr, "%s refused %d of %d calls\n", shell_turn ? "the shell" : "the bare window",
                             run.refused, calls);
                std::exit(1);
            }
            (shell_turn ? shell_total_ms : bare_total_ms) += run.total_ms;
            auto& into = shell_turn ? shell_ms : bare_ms;
            into.insert(into.end(), run.times_ms.begin(), run.times_ms.end());
        }
    }
    server.stop();
    serving.join();
    if (calls == 0) return 0;

    double shell_p50 = percentile(shell_ms, 0.50), shell_p99 = percentile(shell_ms, 0.99);
    double bare_p50 = percentile(bare_ms, 0.50), bare_p99 = percentile(bare_ms, 0.99);
    std::printf("calls: %d per run in batches of %d, %d runs each, alternating (after %d warm-up calls per run)\n",
                calls, BATCH, rounds, WARM_UP_CALLS);
    double shell_mean = shell_total_ms / (calls * rounds), bare_mean = bare_total_ms / (calls * rounds);
    std::printf("round trip mean: shell %.4f ms, bare window %.4f ms, ratio %.3f\n", shell_mean, bare_mean,
                shell_mean / bare_mean);
    std::printf("round trip p50: shell %.3f ms, bare window %.3f ms, ratio %.3f\n", shell_p50, bare_p50,
                shell_p50 / bare_p50);
    std::printf("round trip p99: shell %.3f ms, bare window %.3f ms, ratio %.3f\n", shell_p99, bare_p99,
                shell_p99 / bare_p99);
    return 0;
}
