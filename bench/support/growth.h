// The trend of a soak benchmark's samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace merrowin::bench {

// Least-squares slope of `value` over the samples from `from` on, per 1000 rounds (each sample has
// the round it was taken after, `round`); 0 for fewer than two samples.
template <typename Sample, typename Value>
double growth_per_1000(const std::vector<Sample>& samples, std::size_t from, Value value) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        double x = samples[i].round, y = static_cast<double>(value(samples[i]));
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    double denominator = n * sxx - sx * sx;
    return n < 2 || denominator == 0 ? 0 : 1000 * (n * sxy - sx * sy) / denominator;
}

// One line for `value` over the samples from `from` on: its lowest and highest, and its growth per
// 1000 rounds with `growth_decimals` decimals, each divided by `scale` and followed by `unit`.
template <typename Sample, typename Value>
void print_trend(const std::vector<Sample>& samples, std::size_t from, const char* name, const char* unit,
                 double scale, int growth_decimals, Value value) {
    double low = static_cast<double>(value(samples[from])), high = low;
    for (std::size_t i = from; i < samples.size(); ++i) {
        low = std::min(low, static_cast<double>(value(samples[i])));
        high = std::max(high, static_cast<double>(value(samples[i])));
    }
    std::printf("%-14s after warm-up %9.1f .. %9.1f %s, growth per 1000 rounds %+9.*f %s\n", name, low / scale,
                high / scale, unit, growth_decimals, growth_per_1000(samples, from, value) / scale, unit);
}

}  // namespace merrowin::bench
