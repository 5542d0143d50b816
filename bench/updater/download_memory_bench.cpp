// Peak memory of downloading and verifying a 100 MB package from a local HTTPS server (a child
// process, so that its memory is not counted), relative to the process's RSS just before.
// Reports the peak above idle in MB and as a multiple of the package size; see docs/performance.md.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>

#include "support/test_files.h"
#include "updater/update_client.h"

namespace merrowin::updater {
namespace {

// Counted in decimal megabytes, so it is no whole number of the 1 MiB blocks that main writes.
constexpr std::size_t PACKAGE_SIZE = 100 * 1000 * 1000;
const std::string TLS_DIR = MERROWIN_TEST_TLS_DIR;

struct Setup {
    std::filesystem::path directory;
    std::string pubkey;
    std::string signature;
    int port = 0;
};
// Filled by main before the benchmarks run, because a benchmark function receives nothing but its
// State. The port arrives last, after the fork, so the child's copy keeps 0 there.
Setup setup;

// A value from /proc/self/status in kB ("VmRSS", "VmHWM").
std::uint64_t status_kb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon after the name makes the match exact, so a field that merely starts with the
        // same letters is passed over. stoull then skips the padding and stops at the unit.
        if (line.starts_with(field) && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1));
    }
    throw std::runtime_error("no " + std::string(field));
}

// Makes VmHWM start again from the current RSS.
void reset_peak() {
    // The temporary stream is destroyed at the end of this statement, which flushes it, so the
    // kernel has the request before the caller reads its idle value.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs in the forked child and never returns. It leaves through _exit, so the exit handlers and
// stdio buffers inherited from the parent are not run or flushed a second time.
[[noreturn]] void serve(const std::filesystem::path& file, int port_pipe) {
    httplib::SSLServer server((TLS_DIR + "/server.crt").c_str(), (TLS_DIR + "/server.key").c_str());
    int fd = open(file.c_str(), O_RDONLY);
    server.Get("/package", [fd](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(PACKAGE_SIZE, "application/octet-stream",
                                      [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          std::array<char, 64 * 1024> buffer{};
                                          // Sends at most 64 KiB per call; httplib calls again
                                          // with the advanced offset until PACKAGE_SIZE bytes are
                                          // out. pread takes that offset directly and moves no
                                          // shared file position. A read error or early end
                                          // returns false, which aborts the response.
                                          ssize_t count =
                                              pread(fd, buffer.data(), std::min(length, buffer.size()),
                                                    static_cast<off_t>(offset));
                                          if (count <= 0) return false;
                                          return sink.write(buffer.data(), static_cast<std::size_t>(count));
                                      });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // The port goes over as the raw bytes of an int, which works because both ends are the same
    // program. A failed bind sends a negative number, which main rejects.
    if (write(port_pipe, &port, sizeof port) != sizeof port) _exit(1);
    server.listen_after_bind();
    _exit(0);
}

void BM_DownloadAndVerifyPeakMemory(benchmark::State& state) {
    ClientSettings settings{.endpoints = {"https://127.0.0.1/unused.json"},
                            .pubkey = setup.pubkey,
                            .install_mode = InstallMode::Passive,
                            .current_version = "0.2.0",
                            .product_name = "Merrowin",
                            .extra_ca_file = TLS_DIR + "/ca.crt",
                            .platform = {.os = "linux", .arch = "x86_64", .installer_kind = "deb"}};
    auto client = UpdateClient::create(settings);
    if (!client) throw std::runtime_error(client.error());
    // Built by hand to point at the child's port, instead of being looked up through an endpoint.
    UpdateRelease release{
        .version = "1.0.0",
        .current_version = "0.2.0",
        .notes = std::nullopt,
        .pub_date = std::nullopt,
        .download_url = *url::parse("https://127.0.0.1:" + std::to_string(setup.port) + "/package"),
        .signature = setup.signature,
        .raw_json = {}};

    std::uint64_t worst_kb = 0;
    for (auto _ : state) {
        // The reset must come before the idle reading: otherwise VmHWM would still hold the peak
        // of an earlier iteration or of the setup.
        reset_peak();
        std::uint64_t idle_kb = status_kb("VmRSS");
        {
            // The package is freed at the closing brace, before the next iteration takes its idle
            // value. VmHWM keeps the peak after the memory is gone, so it can be read afterwards.
            auto package = client->download_and_verify(release, {});
            if (!package) throw std::runtime_error(package.error());
            benchmark::DoNotOptimize(package->size());
        }
        worst_kb = std::max(worst_kb, status_kb("VmHWM") - idle_kb);
    }
    // The kernel's kB are 1024 bytes: a worst_kb of 97657 is 100000768 bytes, reported as about
    // 100 MB and 1.0 times the package.
    state.counters["peak_above_idle_MB"] = static_cast<double>(worst_kb) * 1024 / 1e6;
    state.counters["peak_over_package"] = static_cast<double>(worst_kb) * 1024 / PACKAGE_SIZE;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
}

BENCHMARK(BM_DownloadAndVerifyPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace merrowin::updater

int main(int argc, char** argv) {
    using namespace merrowin::updater;
    if (sodium_init() < 0) return 1;
    // Package, key and signature on disk only, so this process never holds the package itself.
    merrowin::updater::testing::TempDir dir;
    std::filesystem::path file = dir.path() / "package.bin";
    {
        std::vector<std::uint8_t> block(1 << 20);
        std::ofstream out(file, std::ios::binary);
        block[0] = 'M';
        block[1] = 'Z';
        for (std::size_t written = 0; written < PACKAGE_SIZE; written += block.size()) {
            // The last block is cut to fit: 95 full blocks make 99614720 bytes, leaving 385280.
            std::size_t count = std::min(block.size(), PACKAGE_SIZE - written);
            // Skips the two fixed bytes in the first block only; later blocks are random
            // throughout.
            randombytes_buf(block.data() + (written == 0 ? 2 : 0), count - (written == 0 ? 2 : 0));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
        }
    }
    merrowin::updater::testing::MinisignKey key(dir.path(), "bench");
    setup.pubkey = key.pubkey_setting();
    setup.signature = key.release_signature(file);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 1;
    // Forked after the package, key and signature are ready and before the benchmark library
    // starts. The read below blocks until the child has bound its port, so no download can begin
    // too early.
    pid_t server = fork();
    if (server == 0) serve(file, pipe_ends[1]);
    if (read(pipe_ends[0], &setup.port, sizeof setup.port) != sizeof setup.port || setup.port <= 0) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server would listen forever, so it is stopped by signal and then reaped.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
