// Start-up time and memory of the shell against a bare WebKitGTK window loading the same page,
// alternating runs in one session. Time: exec until the page's load event reaches the server.
// Memory: peak RSS (VmHWM) of the program's own process, read 5 s after the page has loaded, so
// that work done just after the load (such as loading dictionaries) counts too.
//   startup_bench [RUNS] [SHELL]   (inside tools/desktop-session.sh; SHELL: another build's program,
//                                   such as an earlier one kept for a before/after comparison)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench/support/spawn_quiet.h"
#include "config/config.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* PAGE = R"(<!doctype html><html><head><title>bench</title></head><body><h1>Merrowin</h1>
<p>A page of the web app.</p><script>
window.addEventListener('load', () => fetch('/loaded', {method: 'POST'}));
</script></body></html>)";

constexpr auto SETTLE = std::chrono::seconds(5);

struct Sample {
    double milliseconds;
    long peak_rss_kib;
};

class LoadSignal {
public:
    void fire() {
        std::lock_guard lock(mutex_);
        fired_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        bool got = changed_.wait_for(lock, timeout, [&] { return fired_; });
        fired_ = false;
        return got;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool fired_ = false;
};

long peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

Sample run_once(const std::vector<std::string>& command, LoadSignal& loaded) {
    auto start = Clock::now();
    pid_t pid = merrowin::bench::spawn_quiet(command);
    bool ok = loaded.wait(std::chrono::seconds(30));
    auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ok) std::this_thread::sleep_for(SETTLE);
    long rss = peak_rss_kib(pid);
    // For the summing by mapping (bench/startup/smaps_by_mapping.py), where asked for.
    if (const char* folder = std::getenv("MERROWIN_BENCH_SMAPS_DIR")) {
        static int taken = 0;
        std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
        std::ofstream copy(std::string(folder) + "/" + std::to_string(++taken) + "-" +
                           std::filesystem::path(command[0]).filename().string() + ".smaps");
        copy << smaps.rdbuf();
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!ok) {
        std::fprintf(stderr, "%s never loaded the page\n", command[0].c_str());
        std::exit(1);
    }
    return {elapsed, rss};
}

template <typename Value>
Value median(std::vector<Value> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    auto url = merrowin::config::web_app_url();
    LoadSignal loaded;
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(PAGE, "text/html; charset=utf-8");
    });
    server.Post("/loaded", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "text/plain");
        loaded.fire();
    });
    if (!server.bind_to_port("127.0.0.1", url.port().value_or(80))) return 1;
    std::thread serving([&] { server.listen_after_bind(); });

    const std::vector<std::string> shell = {argc > 2 ? argv[2] : MERROWIN_DESKTOP_BINARY};
    const std::vector<std::string> bare = {BARE_WINDOW_BINARY, url.href()};
    run_once(bare, loaded);  // warm the caches once for both
    std::vector<double> shell_ms, bare_ms;
    std::vector<long> shell_rss, bare_rss;
    for (int i = 0; i < runs; ++i) {
        auto a = run_once(shell, loaded);
        auto b = run_once(bare, loaded);
        shell_ms.push_back(a.milliseconds);
        shell_rss.push_back(a.peak_rss_kib);
        bare_ms.push_back(b.milliseconds);
        bare_rss.push_back(b.peak_rss_kib);
    }
    server.stop();
    serving.join();

    double time_ratio = median(shell_ms) / median(bare_ms);
    double rss_ratio = static_cast<double>(median(shell_rss)) / static_cast<double>(median(bare_rss));
    std::printf("runs: %d each, alternating\n", runs);
    std::printf("exec to load: shell %.0f ms, bare window %.0f ms (median), ratio %.3f\n", median(shell_ms),
                median(bare_ms), time_ratio);
    std::printf("peak RSS:     shell %ld KiB, bare window %ld KiB (median), ratio %.3f\n", median(shell_rss),
                median(bare_rss), rss_ratio);
    return 0;
}
