// A long run of the real shell through what its users do, sampled as it goes, to show anything
// that grows. The shell (this build, with its test settings) runs in a sandbox of per-user folders
// against servers standing in for the web app, its API and the update endpoint. Each round, the
// web app's page in the main window:
//   - stores, refreshes and clears the login (session_store, session_refresh, session_clear);
//   - opens a popup with window.open, which tries a command (refused there) and closes itself;
//   - downloads a file, and waits until the shell has shown it in its folder;
//   - goes on to the next round by a navigation inside the app, every RELOAD_EVERY rounds by a
//     reload, and every OUTAGE_EVERY rounds through an outage: the web app stops answering, the
//     failure page shows, and the shell's own retry brings the page back once it answers again.
// The update task checks the update endpoint at the test build's interval all along.
// After every block of rounds the benchmark samples the UI process (RSS, PSS, descriptors,
// threads), the engine's web processes (RSS) and the log's size; at the end it prints each one's
// growth per 1000 rounds after the warm-up, writes the samples and plots them (gnuplot, where
// installed). After the last round the benchmark closes the window, and the shell must end with
// status 0 (in an AddressSanitizer build, after LeakSanitizer's check found nothing).
//   soak_bench [ROUNDS] [BLOCK] [OUTPUT_PREFIX] [STEPS]   (inside tools/private-network.sh and
//                                                          tools/desktop-session.sh)
// STEPS, to find which one grows: a comma-separated choice of login, popup, download, navigate
// (all by default; the outage and the reloads come with navigate).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/support/growth.h"
#include "config/config.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int RELOAD_EVERY = 10;
constexpr int OUTAGE_EVERY = 100;
constexpr const char* REFRESH_TOKEN = "c29hay1yZWZyZXNo.c29hay10ZXN0.c2lnbmF0dXJl";
constexpr const char* ACCESS_TOKEN = "soak-access-token";
const std::string DOWNLOAD(64 * 1024, 'x');

// The round page: asks the server which round it is (a reload gives the same address), does the
// round's steps, reports it, and goes on as the server says. Without the navigation step the
// rounds follow one another in one document.
std::string round_page(const std::string& steps_json) {
    std::string script = R"(
const expect = (result, ok, value) => result.ok === ok && (!ok || JSON.stringify(result.value) === JSON.stringify(value));
const steps = @STEPS@;
const doRound = async () => {
  const round = await (await fetch('/next')).json();
  const failed = [];
  const check = (name, result, ok, value) => { if (!expect(result, ok, value)) failed.push({name, result}); };
  if (steps.includes('login')) {
    check('store', await attempt('session_store', {refreshToken: '@REFRESH@'}), true, null);
    check('refresh', await attempt('session_refresh'), true, '@ACCESS@');
    check('clear', await attempt('session_clear'), true, null);
  }
  if (steps.includes('popup')) {
    const popupDone = new Promise((done) => window.addEventListener('message', (event) => {
      if (event.data && event.data.popup) done(event.data);
    }, {once: true}));
    const popup = window.open('/popup', '_blank', 'width=320,height=240');
    if (!popup) failed.push({name: 'popup refused'});
    else {
      const answer = await Promise.race([popupDone, sleep(10000).then(() => null)]);
      if (!answer) { failed.push({name: 'popup never answered'}); popup.close(); }
      else if (answer.result.ok) failed.push({name: 'popup command', result: answer.result});
      for (let waited = 0; !popup.closed; waited += 10) {
        if (waited > 10000) { failed.push({name: 'popup never closed'}); break; }
        await sleep(10);
      }
    }
  }
  if (steps.includes('download')) {
    // In a frame of its own: a document whose navigation turns into a download has its loads
    // stopped, this page's fetch among them.
    const frame = document.createElement('iframe');
    frame.hidden = true;
    frame.src = '/download/' + round;
    document.body.append(frame);
    const revealed = await (await fetch('/revealed?round=' + round)).json();
    frame.remove();
    if (!revealed) failed.push({name: 'download not revealed'});
  }
  const next = await (await fetch('/round', {method: 'POST', body: JSON.stringify({round, failed})})).json();
  if (next.last) return;
  if (!steps.includes('navigate')) return doRound();
  if (next.outage) {
    // The server stops answering once it has said so; the next page then fails to load.
    while (await fetch('/next').then(() => true, () => false)) await sleep(20);
  }
  if (next.reload) location.reload(); else location.href = '/app?from=' + round;
};
window.addEventListener('load', doRound);)";
    auto put = [&](std::string_view name, std::string_view value) {
        script.replace(script.find(name), name.size(), value);
    };
    put("@STEPS@", steps_json);
    put("@REFRESH@", REFRESH_TOKEN);
    put("@ACCESS@", ACCESS_TOKEN);
    return merrowin::e2e::test_page("Merrowin soak", script);
}

const std::string POPUP_PAGE = merrowin::e2e::test_page("Sign-in", R"(
window.addEventListener('load', async () => {
  window.opener.postMessage({popup: true, result: await attempt('session_refresh')}, '*');
  window.close();
});)");

struct Sample {
    int round = 0;
    double seconds = 0;
    long ui_rss_kib = 0;
    long ui_pss_kib = 0;
    long web_rss_kib = 0;
    long network_rss_kib = 0;
    long fds = 0;
    long threads = 0;
    long log_bytes = 0;
};

long status_field(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Pss:")) return std::stol(line.substr(4));
    }
    return 0;
}

long open_fds(pid_t pid) {
    std::error_code error;
    long count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

// RSS of the engine's processes the shell started whose name starts with `name`.
long children_rss_kib(pid_t parent, std::string_view name) {
    long total = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto pid_text = entry.path().filename().string();
        if (!std::all_of(pid_text.begin(), pid_text.end(), ::isdigit)) continue;
        pid_t pid = std::stoi(pid_text);
        if (status_field(pid, "PPid") != parent) continue;
        if (!merrowin::e2e::read_file(entry.path() / "comm").starts_with(name)) continue;
        total += status_field(pid, "VmRSS");
    }
    return total;
}

Sample sample(pid_t shell, int round, double seconds, const fs::path& log) {
    std::error_code error;
    auto log_bytes = fs::file_size(log, error);
    return {round,
            seconds,
            status_field(shell, "VmRSS"),
            pss_kib(shell),
            children_rss_kib(shell, "WebKitWebProces"),
            children_rss_kib(shell, "WebKitNetworkPr"),
            open_fds(shell),
            status_field(shell, "Threads"),
            error ? 0 : static_cast<long>(log_bytes)};
}

// What the page does next, and the state the servers and the sampler share.
class Soak {
public:
    Soak(int rounds, const std::vector<std::string>& steps, const merrowin::e2e::Sandbox& sandbox)
        : rounds_(rounds),
          navigates_(std::ranges::find(steps, "navigate") != steps.end()),
          page_(round_page(nlohmann::json(steps).dump())),
          sandbox_(sandbox) {}

    // The web app's server; made again after each outage.
    std::unique_ptr<httplib::Server> web_app() {
        auto server = std::make_unique<httplib::Server>();
        server->new_task_queue = [] { return new httplib::ThreadPool(16); };
        server->Get("/next", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.set_content(std::to_string(done_ + 1), "application/json");
        });
        server->Get("/popup", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(POPUP_PAGE, "text/html; charset=utf-8");
        });
        server->Get(R"(/download/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"soak-" +
                                                           std::string(request.matches[1]) + ".bin\"");
            response.set_content(DOWNLOAD, "application/octet-stream");
        });
        server->Get("/revealed", [this](const httplib::Request& request, httplib::Response& response) {
            int round = std::stoi(request.get_param_value("round"));
            bool revealed = merrowin::e2e::eventually(
                [&] { return static_cast<int>(sandbox_.opened_urls().size()) >= round; }, 20s);
            response.set_content(revealed ? "true" : "false", "application/json");
        });
        server->Post(std::string(merrowin::config::API_BASE_URL.substr(merrowin::config::API_BASE_URL.find('/', 8))) +
                         "/api/v1/auth/refresh-token",
                     [](const httplib::Request& request, httplib::Response& response) {
                         if (request.get_header_value("Authorization") != std::string("Bearer ") + REFRESH_TOKEN) {
                             response.status = 401;
                             return;
                         }
                         response.set_content(std::string(R"({"token":")") + ACCESS_TOKEN + R"("})",
                                              "application/json");
                     });
        server->Post("/round", [this](const httplib::Request& request, httplib::Response& response) {
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            nlohmann::json next = {{"reload", false}, {"outage", false}, {"last", false}};
            int round = body.is_object() ? body.value("round", 0) : 0;
            bool accepted = false;
            {
                std::lock_guard lock(mutex_);
                accepted = round == done_ + 1;
                if (accepted) {
                    done_ = round;
                    if (!body["failed"].empty()) {
                        ++failed_rounds_;
                        if (first_failure_.empty()) first_failure_ = body["failed"].dump();
                    }
                    next["reload"] = round % RELOAD_EVERY == 0;
                    next["outage"] = navigates_ && round % OUTAGE_EVERY == 0 && round < rounds_;
                    outage_ = next["outage"];
                    next["last"] = round == rounds_;
                }
            }
            changed_.notify_all();
            // The sample is taken while the page waits for this answer, at the same point of
            // every round.
            if (accepted && on_round) on_round(round);
            response.set_content(next.dump(), "application/json");
        });
        server->Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(page_, "text/html; charset=utf-8");
        });
        return server;
    }

    // Called for each round done, on a server thread, before the page is answered.
    std::function<void(int round)> on_round;

    // Waits until round `round` is done or an outage is asked for; false when neither comes.
    bool wait(int round, bool& outage) {
        std::unique_lock lock(mutex_);
        bool got = changed_.wait_for(lock, 120s, [&] { return done_ >= round || outage_; });
        outage = std::exchange(outage_, false);
        return got;
    }
    int done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    int failed_rounds() {
        std::lock_guard lock(mutex_);
        return failed_rounds_;
    }
    std::string first_failure() {
        std::lock_guard lock(mutex_);
        return first_failure_;
    }

private:
    int rounds_;
    bool navigates_;
    std::string page_;
    const merrowin::e2e::Sandbox& sandbox_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int done_ = 0;
    bool outage_ = false;
    int failed_rounds_ = 0;
    std::string first_failure_;
};

bool listen(httplib::Server& server, std::uint16_t port, std::thread& thread) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (server.bind_to_port("127.0.0.1", port)) {
            thread = std::thread([&server] { server.listen_after_bind(); });
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

int count_of(const std::string& text, const std::string& what) {
    int found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

void write_samples(const fs::path& path, const std::vector<Sample>& samples) {
    std::ofstream out(path);
    out << "# round\tseconds\tui_rss_kib\tui_pss_kib\tweb_rss_kib\tnetwork_rss_kib\tfds\tthreads\tlog_bytes\n";
    for (const auto& s : samples) {
        out << s.round << '\t' << s.seconds << '\t' << s.ui_rss_kib << '\t' << s.ui_pss_kib << '\t' << s.web_rss_kib
            << '\t' << s.network_rss_kib << '\t' << s.fds << '\t' << s.threads << '\t' << s.log_bytes << '\n';
    }
}

void plot(const fs::path& data, const fs::path& png, int warm_up) {
    std::ofstream script(data.string() + ".gp");
    script << "set terminal pngcairo size 900,640 font ',9'\n"
              "set output '" << png.string() << "'\n"
              "set multiplot layout 2,1 title 'Linux shell soak: samples after each block of rounds'\n"
              "set key outside right\nset grid\nset xlabel 'round'\n"
              "set arrow from " << warm_up << ", graph 0 to " << warm_up << ", graph 1 nohead dt 2\n"
              "set ylabel 'MiB'\n"
              "plot '" << data.string() << "' using 1:($3/1024) with lines title 'UI RSS', "
              "'' using 1:($4/1024) with lines title 'UI PSS', "
              "'' using 1:($5/1024) with lines title 'web RSS'\n"
              "set ylabel 'count'\nset y2label 'log KiB'\nset y2tics\n"
              "plot '" << data.string() << "' using 1:7 with lines title 'UI fds', "
              "'' using 1:8 with lines title 'UI threads', "
              "'' using 1:($9/1024) axes x1y2 with lines title 'log KiB'\n"
              "unset multiplot\n";
    script.close();
    std::string command = "gnuplot '" + data.string() + ".gp'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "no plot: gnuplot failed or is missing (bash tools/install-deps.sh --bench)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 2400;
    int block = argc > 2 ? std::atoi(argv[2]) : 25;
    fs::path prefix = argc > 3 ? argv[3] : "soak";
    std::vector<std::string> steps;
    std::istringstream chosen(argc > 4 ? argv[4] : "login,popup,download,navigate");
    for (std::string step; std::getline(chosen, step, ',');) steps.push_back(step);
    if (rounds < 2 * block || block < 1) {
        std::fprintf(stderr, "usage: soak_bench [ROUNDS >= 2 * BLOCK] [BLOCK] [OUTPUT_PREFIX]\n");
        return 2;
    }
    int warm_up = std::max(block, rounds / 5 / block * block);

    merrowin::e2e::Sandbox sandbox;
    sandbox.install_url_recorder();
    Soak soak(rounds, steps, sandbox);
    auto web_app_port = merrowin::config::web_app_url().port().value_or(80);
    auto web_app = soak.web_app();
    std::thread web_app_thread;

    // The update endpoint answers "no update" to every check.
    auto endpoint = merrowin::url::parse(merrowin::config::app_config().updater.endpoints.front());
    httplib::SSLServer updates(MERROWIN_TEST_TLS_DIR "/server.crt", MERROWIN_TEST_TLS_DIR "/server.key");
    std::mutex checks_mutex;
    int update_checks = 0;
    updates.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(checks_mutex);
        ++update_checks;
        response.status = 204;
    });
    std::thread updates_thread;
    if (!updates.is_valid() || !listen(updates, endpoint->port().value_or(443), updates_thread) ||
        !listen(*web_app, web_app_port, web_app_thread)) {
        std::fprintf(stderr, "could not listen on the test build's ports\n");
        std::_Exit(1);
    }

    auto start = Clock::now();
    std::vector<Sample> samples;
    std::mutex samples_mutex;
    std::atomic<pid_t> shell_pid = -1;
    auto download_folder = sandbox.home() / "Downloads";
    soak.on_round = [&](int round) {
        if (round % block != 0) return;
        // Downloads are cleared as a user would, so that finding a free name stays the same work.
        std::error_code ignored;
        for (const auto& file : fs::directory_iterator(download_folder, ignored)) fs::remove(file.path(), ignored);
        auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
        auto taken = sample(shell_pid, round, seconds, sandbox.log_file());
        std::lock_guard lock(samples_mutex);
        samples.push_back(taken);
        std::fprintf(stderr, "round %d: %.0f s, UI RSS %ld KiB, PSS %ld KiB, web RSS %ld KiB, fds %ld, threads %ld\n",
                     taken.round, taken.seconds, taken.ui_rss_kib, taken.ui_pss_kib, taken.web_rss_kib, taken.fds,
                     taken.threads);
    };
    merrowin::e2e::ShellProcess shell(sandbox, sandbox.environment());
    shell_pid = shell.pid();

    int outages = 0;
    std::string failure;
    while (failure.empty() && soak.done() < rounds) {
        bool outage = false;
        if (!soak.wait(rounds, outage)) {
            failure = "no round came in 120 s (last done: " + std::to_string(soak.done()) + "); the shell " +
                      (merrowin::e2e::is_running(shell.pid()) ? "runs" : "has ended");
            break;
        }
        if (!outage) continue;
        // Stops the web app until the failure page shows, then lets the shell's retry find it again.
        ++outages;
        int failures_before = count_of(merrowin::e2e::read_file(sandbox.log_file()), "could not load");
        web_app->stop();
        web_app_thread.join();
        if (!merrowin::e2e::eventually(
                [&] {
                    return count_of(merrowin::e2e::read_file(sandbox.log_file()), "could not load") > failures_before;
                },
                30s)) {
            failure = "the outage after round " + std::to_string(soak.done()) + " never showed the failure page";
            break;
        }
        web_app = soak.web_app();
        if (!listen(*web_app, web_app_port, web_app_thread)) failure = "could not listen again after the outage";
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    web_app->stop();
    if (web_app_thread.joinable()) web_app_thread.join();
    updates.stop();
    updates_thread.join();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }

    std::lock_guard lock(samples_mutex);
    auto from = static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.round >= warm_up; }) -
        samples.begin());
    write_samples(prefix.string() + ".tsv", samples);
    plot(prefix.string() + ".tsv", prefix.string() + ".png", warm_up);

    std::printf("rounds: %d in %.0f s (%.0f ms per round), samples every %d rounds, warm-up %d rounds, steps %s\n",
                rounds, seconds, 1000 * seconds / rounds, block, warm_up, nlohmann::json(steps).dump().c_str());
    std::printf("outages: %d; update checks: %d; rounds with a failed step: %d\n", outages, update_checks,
                soak.failed_rounds());
    if (soak.failed_rounds() > 0) std::printf("first failure: %s\n", soak.first_failure().c_str());
    auto report = [&](const char* name, const char* unit, double scale, auto value) {
        merrowin::bench::print_trend(samples, from, name, unit, scale, 1, value);
    };
    report("UI RSS", "MiB", 1024, [](const Sample& s) { return s.ui_rss_kib; });
    report("UI PSS", "MiB", 1024, [](const Sample& s) { return s.ui_pss_kib; });
    report("web RSS", "MiB", 1024, [](const Sample& s) { return s.web_rss_kib; });
    report("network RSS", "MiB", 1024, [](const Sample& s) { return s.network_rss_kib; });
    report("UI fds", "", 1, [](const Sample& s) { return s.fds; });
    report("UI threads", "", 1, [](const Sample& s) { return s.threads; });
    report("log", "KiB", 1024, [](const Sample& s) { return s.log_bytes; });
    std::printf("samples: %s.tsv, plot: %s.png\n", prefix.c_str(), prefix.c_str());
    // The user closes the window, and the shell ends as it does for them (an AddressSanitizer build
    // checks for leaks then).
    for (const auto& window : merrowin::e2e::windows_of(shell.pid(), "Merrowin"))
        merrowin::e2e::run("wmctrl -i -c " + window);
    auto exit = shell.wait(120s);
    if (!exit) {
        std::fprintf(stderr, "the shell did not end when its window closed\n");
        return 1;
    }
    if (exit->status != 0) {
        std::fprintf(stderr, "the shell ended with status %d:\n%s\n", exit->status, exit->err.c_str());
        return 1;
    }
    std::printf("the shell ended with status 0 when its window closed\n");
    return soak.failed_rounds() == 0 ? 0 : 1;
}
