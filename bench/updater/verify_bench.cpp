// Signature verification of a 100 MB package held in memory, against `minisign -V` on the same
// file and signature, run alternately in the same process run (order swapped every round).
// Reports the median wall time and the median CPU time (user + system) of each, and their ratios;
// the CPU times hold steady on a busy machine. See docs/performance.md.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "support/test_files.h"
#include "updater/byte_chain.h"
#include "updater/minisign.h"

namespace merrowin::updater {
namespace {

constexpr std::size_t PACKAGE_SIZE = 100 * 1000 * 1000;

// Puts the same random bytes on disk for the minisign tool and in memory for our verifier. The
// directory is declared first because the file path is derived from it, and it is therefore
// destroyed last.
struct Fixture {
    testing::TempDir dir;
    std::filesystem::path file = dir.path() / "package.bin";
    std::unique_ptr<testing::MinisignKey> key;
    ByteChain package;

    Fixture() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        std::vector<std::uint8_t> block(ByteChain::BLOCK_SIZE);
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < PACKAGE_SIZE; written += block.size()) {
            std::size_t count = std::min(block.size(), PACKAGE_SIZE - written);
            randombytes_buf(block.data(), count);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
            package.append(std::span(block.data(), count));
        }
        // Flushes the tail of the package, so that signing and the tool read the complete file.
        out.close();
        key = std::make_unique<testing::MinisignKey>(dir.path(), "bench");
    }
};

// Built on the first call and then shared by both signature variants, so the package is generated
// once. That first call comes before the timed loop.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    // With 15 values this is index 7, the eighth smallest. An even count gives the upper of the
    // two middle values, and an empty list is not allowed.
    return values[values.size() / 2];
}

struct Times {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds, user + system
};

// Counts the calling thread alone; work handed to another thread would not show up here.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Times time_in_process(const auto& work) {
    double cpu_start = thread_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    work();
    // Braced initialisers are evaluated left to right, so the wall clock is read before the CPU
    // clock and the CPU interval encloses the wall interval.
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            thread_cpu_seconds() - cpu_start};
}

// Runs a program and takes its wall time and the CPU time the kernel accounts to it.
Times time_process(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // These pointers borrow from the arguments, which must outlive the spawn call. The cast only
    // satisfies the signature of posix_spawnp, and the list must end in a null pointer.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The wall time includes starting the program and waiting for its exit, not just its
    // verification.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn");
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage would add up all children reaped so
    // far. A non-zero exit throws, so a rejected signature never counts as a timing.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("minisign -V failed");
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

void BM_VerifyAgainstMinisign(benchmark::State& state) {
    Fixture& f = fixture();
    // Argument 1 selects the legacy signature format, 0 the prehashed one.
    bool legacy = state.range(0) == 1;
    std::string signature_file =
        f.key->sign(f.file, testing::SignOptions{.legacy = legacy, .trusted_comment = "version:1.0.0"});
    std::string signature_setting = testing::base64(signature_file);
    std::string pubkey_setting = f.key->pubkey_setting();
    std::filesystem::path signature_path = f.file.string() + ".minisig";
    std::filesystem::path public_key_path = f.dir.path() / "bench.pub";

    // Decodes the key and signature on every run, since the tool also has to load both each time.
    // The version checked is the one signed into the trusted comment above, and any failure throws
    // rather than passing as a fast result.
    auto ours = [&] {
        auto key = minisign::decode_public_key(pubkey_setting);
        auto signature = minisign::decode_signature(signature_setting);
        if (!key || !signature || !minisign::verify(*key, *signature, f.package.pieces()) ||
            !minisign::check_signed_version(*signature, "1.0.0")) {
            throw std::runtime_error("verification failed");
        }
    };
    const std::vector<std::string> tool{
        "minisign", "-V",           "-q", "-p", public_key_path.string(), "-x", signature_path.string(),
        "-m",       f.file.string()};

    std::vector<double> our_wall, our_cpu, tool_wall, tool_cpu;
    bool ours_first = true;
    for (auto _ : state) {
        Times mine{};
        Times theirs{};
        if (ours_first) {
            mine = time_in_process(ours);
            theirs = time_process(tool);
        } else {
            theirs = time_process(tool);
            mine = time_in_process(ours);
        }
        our_wall.push_back(mine.wall);
        our_cpu.push_back(mine.cpu);
        tool_wall.push_back(theirs.wall);
        tool_cpu.push_back(theirs.cpu);
        // Only our wall time feeds the benchmark's own time column; the tool's figures appear
        // solely in the counters.
        state.SetIterationTime(mine.wall);
        // Over 15 iterations ours goes first 8 times and second 7 times.
        ours_first = !ours_first;
    }
    state.counters["ours_ms"] = median(our_wall) * 1000;
    state.counters["minisign_ms"] = median(tool_wall) * 1000;
    // Above 1 means ours is faster: 300 ms for the tool against 150 ms for ours gives 2.0.
    state.counters["wall_minisign_over_ours"] = median(tool_wall) / median(our_wall);
    state.counters["ours_cpu_ms"] = median(our_cpu) * 1000;
    state.counters["minisign_cpu_ms"] = median(tool_cpu) * 1000;
    state.counters["cpu_minisign_over_ours"] = median(tool_cpu) / median(our_cpu);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKAGE_SIZE));
    state.SetLabel(legacy ? "legacy Ed (minisign -l)" : "prehashed ED (minisign default)");
}

BENCHMARK(BM_VerifyAgainstMinisign)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace merrowin::updater

BENCHMARK_MAIN();
