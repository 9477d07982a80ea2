// Cost of one moving-average step of the noise filter at a shallow, a typical and the deepest window:
// the step is applied to every raw sample of a run (converter codes), and to every stored current when
// the curves are rebuilt, so it must not grow with the depth.
#include "engine/filter.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void BM_MovingAverage(benchmark::State& state) {
    halvex::TFilter filter;
    filter.setDepth(static_cast<unsigned>(state.range(0)));
    std::uint32_t lcg = 12345;
    for (auto _ : state) {
        lcg = lcg * 1664525u + 1013904223u;
        const auto code = static_cast<std::int16_t>(lcg >> 16);
        benchmark::DoNotOptimize(filter.MovingAverage(code));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MovingAverage)->Arg(5)->Arg(100)->Arg(10000);

// The same on currents (real values), as the rebuild of the curves at stop feeds it.
void BM_MovingAverageReal(benchmark::State& state) {
    halvex::TFilter filter;
    filter.setDepth(static_cast<unsigned>(state.range(0)));
    std::uint32_t lcg = 12345;
    for (auto _ : state) {
        lcg = lcg * 1664525u + 1013904223u;
        const long double current = static_cast<std::int16_t>(lcg >> 16) * 0.0123456789L;
        benchmark::DoNotOptimize(filter.MovingAverage(current));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MovingAverageReal)->Arg(5)->Arg(100)->Arg(10000);

}  // namespace
