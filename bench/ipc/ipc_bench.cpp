// Command round trip page -> shell -> page: the page awaits a command the shell refuses (no work
// beyond the channel: bridge world, caller check, permission table, answer on the main thread),
// against a bare WebKitGTK window whose script message handler with reply answers at once. Each
// program runs ROUNDS times, alternating, in one session; the page times its calls with
// performance.now() and posts the times. One start of a program can sit 10 % above or below the
// next (its threads land on other cores), so the default is ten rounds.
//   ipc_bench [CALLS] [ROUNDS] [SHELL]   (inside tools/desktop-session.sh; 10000 calls, 10 rounds by
//                                         default; SHELL: another build's program; 0 calls make
//                                         only the warm-up, the baseline of a profile)
// MERROWIN_BENCH_THREADS_DIR=FOLDER keeps every thread's CPU time and context switches at the end
// of each run, for bench/ipc/thread_stats.py.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// WebKit clamps performance.now() to whole milliseconds, a few times one round trip, unless the
// page is cross-origin isolated: then to 20 µs, a tenth of one. So the page is served isolated and
// times batches of awaited calls, reporting the time per call of each batch (a clamped step is then
// 0.4 µs of a call), and the time of all its calls together, whose mean the clamping does not move.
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
  await fetch('/result', {method: 'POST', body: JSON.stringify({times, total, refused, isolated: self.crossOriginIsolated})});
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
    bool isolated = false;
};

// The program and every process it started (the engine's), by their parent links.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t at = 0; at < tree.size(); ++at) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // self, sys, ...
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            int parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == tree[at])
                tree.push_back(std::stoi(name));
        }
    }
    return tree;
}

// Each thread's name, CPU time and context switches at the end of a run, where asked for.
void copy_thread_stats(pid_t root, const std::string& program) {
    const char* folder = std::getenv("MERROWIN_BENCH_THREADS_DIR");
    if (!folder) return;
    static int taken = 0;
    std::ofstream copy(std::string(folder) + "/" + std::to_string(++taken) + "-" +
                       std::filesystem::path(program).filename().string() + ".threads");
    for (pid_t pid : process_tree(root)) {
        std::error_code failed;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
            std::ifstream status(task.path() / "status"), schedstat(task.path() / "schedstat");
            copy << "@@thread " << pid << " " << task.path().filename().string() << "\n"
                 << status.rdbuf() << "schedstat: " << schedstat.rdbuf() << "\n";
        }
    }
}

Run run_once(const std::vector<std::string>& command, Results& results) {
    pid_t pid = merrowin::bench::spawn_quiet(command);
    auto result = results.take(std::chrono::seconds(300));
    copy_thread_stats(pid, command[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!result) {
        std::fprintf(stderr, "%s never posted its times\n", command[0].c_str());
        std::exit(1);
    }
    return {(*result)["times"].get<std::vector<double>>(), (*result)["total"].get<double>(),
            (*result)["refused"].get<int>(), (*result)["isolated"].get<bool>()};
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) / BATCH * BATCH : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    auto url = merrowin::config::web_app_url();
    Results results;
    httplib::Server server;
    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cross-Origin-Opener-Policy", "same-origin");
        response.set_header("Cross-Origin-Embedder-Policy", "require-corp");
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
    std::vector<double> shell_ms, bare_ms, shell_run_means, bare_run_means;
    double shell_total_ms = 0, bare_total_ms = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which goes first, so neither always meets the warmer caches.
        for (int turn = 0; turn < 2; ++turn) {
            bool shell_turn = (round + turn) % 2 == 0;
            auto run = run_once(shell_turn ? shell : bare, results);
            if (!run.isolated) {
                std::fprintf(stderr, "%s did not isolate the page: its clock is too coarse\n",
                             shell_turn ? "the shell" : "the bare window");
                std::exit(1);
            }
            if (run.refused != calls) {
                std::fprintf(stderr, "%s refused %d of %d calls\n",
                             shell_turn ? "the shell" : "the bare window", run.refused, calls);
                std::exit(1);
            }
            (shell_turn ? shell_total_ms : bare_total_ms) += run.total_ms;
            (shell_turn ? shell_run_means : bare_run_means).push_back(run.total_ms / calls);
            auto& into = shell_turn ? shell_ms : bare_ms;
            into.insert(into.end(), run.times_ms.begin(), run.times_ms.end());
        }
    }
    server.stop();
    serving.join();
    if (calls == 0) return 0;

    double shell_p50 = percentile(shell_ms, 0.50), shell_p99 = percentile(shell_ms, 0.99);
    double bare_p50 = percentile(bare_ms, 0.50), bare_p99 = percentile(bare_ms, 0.99);
    std::printf(
        "calls: %d per run in batches of %d, %d runs each, alternating (after %d warm-up calls per run)\n",
        calls, BATCH, rounds, WARM_UP_CALLS);
    double shell_mean = shell_total_ms / (calls * rounds), bare_mean = bare_total_ms / (calls * rounds);
    std::printf("round trip mean: shell %.4f ms, bare window %.4f ms, ratio %.3f\n", shell_mean, bare_mean,
                shell_mean / bare_mean);
    // The runs' own means show how far one start of a program scatters from the next.
    auto print_runs = [](const char* name, const std::vector<double>& means) {
        std::printf("run means, %s:", name);
        for (double mean : means) std::printf(" %.4f", mean);
        std::printf("\n");
    };
    print_runs("shell", shell_run_means);
    print_runs("bare window", bare_run_means);
    std::printf("round trip p50: shell %.3f ms, bare window %.3f ms, ratio %.3f\n", shell_p50, bare_p50,
                shell_p50 / bare_p50);
    std::printf("round trip p99: shell %.3f ms, bare window %.3f ms, ratio %.3f\n", shell_p99, bare_p99,
                shell_p99 / bare_p99);
    return 0;
}
