#pragma once

#include <algorithm>
#include <vector>

// The figures the benchmarks print of their rounds.
namespace BenchFigures {

// 0 when there is no value.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each round's `measured` / `baseline` (rounds without a baseline left out),
// or with `difference` measured - baseline. A round's two come back to back,
// so the median of these is steadier than a ratio of two medians when the
// baseline swings from round to round.
inline std::vector<double> perRound(
    const std::vector<double> &measured, const std::vector<double> &baseline, bool difference)
{
    std::vector<double> result;
    for (size_t round = 0; round < std::min(measured.size(), baseline.size()); ++round) {
        if (difference)
            result.push_back(measured[round] - baseline[round]);
        else if (baseline[round] > 0)
            result.push_back(measured[round] / baseline[round]);
    }
    return result;
}

} // namespace BenchFigures
