#pragma once

#include <QtGlobal>

// Every benchmark runs in one of two modes. In full (ctest -L benchmark) it
// measures as many rounds, on as much data, as its figures need. The test
// command runs each once more in a quick mode, from the entry named
// quick_<benchmark> (which sets KORVANTA_BENCH_QUICK=1): one round of every
// measurement on small amounts, so that a benchmark that can no longer run
// fails there within a few seconds. Its figures are printed all the same and
// mean nothing; no benchmark asserts a figure.
namespace BenchMode {

inline bool quick()
{
    static const bool value = qEnvironmentVariableIntValue("KORVANTA_BENCH_QUICK") == 1;
    return value;
}

// `full` in a full run, `inQuickMode` in a quick one.
template<typename T>
T either(T full, T inQuickMode)
{
    return quick() ? inQuickMode : full;
}

// How many times a measurement is repeated: `full`, or once.
inline int rounds(int full)
{
    return either(full, 1);
}

} // namespace BenchMode
