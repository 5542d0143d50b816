// Parses a mix of the addresses the shell sees (its own pages, sign-in hops, links handed to the
// OS, blobs from downloads) and reports the time per URL, and its ratio to copying the same inputs
// measured in the same run. Build with the `bench` preset; run bench/url/url_bench in the build.
#include <benchmark/benchmark.h>

#include <array>
#include <ctime>
#include <string>
#include <string_view>

#include "foundation/url/url.h"

namespace {

struct Sample {
    std::string_view input;
    bool relative;  // parsed against BASE
};

constexpr std::string_view BASE = "https://app.merrowin.no/ledger/2024/entries?view=month#top";

constexpr std::array<Sample, 20> SAMPLES{{
    {"https://app.merrowin.no/", false},
    {"https://app.merrowin.no/ledger/2024/entries?view=month&account=1920&page=3", false},
    {"https://app.merrowin.no/invoices/INV-2024-0042?print=1#lines", false},
    {"https://login.idporten.no/authorize?client_id=4f1c3a9e-5b7d-4c2a-9e6f-2d8b1a7c3e5f"
     "&redirect_uri=https%3A%2F%2Fapp.merrowin.no%2Fauth%2Fcallback&response_type=code"
     "&scope=openid%20profile%20altinn%3Ainstances.read&state=a8F3kLm0QzX7&nonce=Zx81Kq2B"
     "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
     "&ui_locales=nb&acr_values=idporten-loa-substantial",
     false},
    {"https://platform.altinn.no/authentication/api/v1/authentication?goto=https%3A%2F%2F"
     "app.merrowin.no%2Faltinn%2Freturn%3Forg%3D912345678&DontChooseReportee=true",
     false},
    {"mailto:regnskap@merrowin.no?subject=Faktura%2042&body=Hei", false},
    {"tel:+4722334455", false},
    {"about:blank", false},
    {"blob:https://app.merrowin.no/6c1e5f0a-93b2-4d7e-8a41-0f2c9b7d1e33", false},
    {"https://bokf\xC3\xB8ring.example.no/priser", false},
    {"http://[2001:db8::7]:47800/api/v1/health", false},
    {"http://127.0.0.1:47800/merrowin/session/refresh", false},
    {"https://www.skatteetaten.no/bedrift-og-organisasjon/avgifter/mva/", false},
    {"merrowin-shell://close", false},
    {"file:///C:/Users/ola/Downloads/rapport%202024.pdf", false},
    {"../reports/annual?year=2023", true},
    {"/settings/users?tab=roles", true},
    {"?view=week", true},
    {"#bottom", true},
    {"//cdn.merrowin.no/assets/app.3f9c1.js", true},
}};

// CPU time of this thread, so that other work on a shared machine does not skew the ratio.
double thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The baseline: copying each input into a std::string, the one allocation a parsed URL makes too.
double copy_ns_per_url() {
    constexpr int ROUNDS = 20000;
    double start = thread_cpu_ns();
    for (int round = 0; round < ROUNDS; ++round) {
        for (const auto& sample : SAMPLES) {
            std::string copy(sample.input);
            benchmark::DoNotOptimize(copy);
        }
    }
    return (thread_cpu_ns() - start) / (ROUNDS * static_cast<double>(SAMPLES.size()));
}

void parse_mix(benchmark::State& state) {
    auto base = merrowin::url::parse(BASE);
    if (!base) {
        state.SkipWithError("the base URL does not parse");
        return;
    }
    double copy_ns = copy_ns_per_url();
    double start = thread_cpu_ns();
    for (auto _ : state) {
        for (const auto& sample : SAMPLES) {
            auto url = merrowin::url::parse(sample.input, sample.relative ? &*base : nullptr);
            benchmark::DoNotOptimize(url);
        }
    }
    double parse_ns = (thread_cpu_ns() - start) / (static_cast<double>(state.iterations()) * SAMPLES.size());
    state.counters["ns_per_url"] = parse_ns;
    state.counters["copy_ns_per_url"] = copy_ns;
    state.counters["ratio_to_copy"] = parse_ns / copy_ns;
}
BENCHMARK(parse_mix)->Unit(benchmark::kNanosecond);

// One sample at a time (the argument indexes SAMPLES), to see which kind of URL costs what.
void parse_one(benchmark::State& state) {
    auto base = merrowin::url::parse(BASE);
    const auto& sample = SAMPLES.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(std::string(sample.input.substr(0, 40)));
    for (auto _ : state) {
        auto url = merrowin::url::parse(sample.input, sample.relative && base ? &*base : nullptr);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_one)->DenseRange(0, SAMPLES.size() - 1)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
