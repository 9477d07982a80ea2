// The redox cell under a long cyclic voltammogram: what one sampling instant costs the simulated
// instrument. The concentration profiles evolve by their grid modes, so the cost must not grow with the
// length of the run: each benchmark is measured fresh and again after hours of instrument time. The
// target is 2 us per sample at the default grid (the instrument's fastest sampling is 20 us).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "simulator/redox_cell.h"

namespace {

using halvex::sim::RedoxCell;

// A staircase between 0.6 and -0.2 V in 1 mV steps, one step per sampling interval.
class Triangle {
public:
    double next() {
        volts_ += down_ ? -1e-3 : 1e-3;
        if (volts_ <= -0.2) down_ = false;
        if (volts_ >= 0.6) down_ = true;
        return volts_;
    }

private:
    double volts_ = 0.6;
    bool down_ = true;
};

// The solutions: 0 reversible, 1 quasireversible, 2 twocouples (all with Ru 0, so the double layer
// takes each step's charge at once), and behind Ru with 20 uF/cm^2 of double layer: 3 reversible at
// 100 Ohm, 4 reversible at 1000 Ohm, 5 twocouples at 100 Ohm, 6 quasireversible at 100 Ohm.
halvex::sim::RedoxParameters benchSolution(std::int64_t index) {
    static const char* const presets[] = {"reversible", "quasireversible", "twocouples",     "reversible",
                                          "reversible", "twocouples",      "quasireversible"};
    static const double ohms[] = {0, 0, 0, 100, 1000, 100, 100};
    halvex::sim::RedoxParameters solution = *halvex::sim::redoxPreset(presets[index]);
    solution.uncompensatedResistance = ohms[index];
    solution.doubleLayerCapacitance = 20.0;
    return solution;
}

// Arguments: the solution (above), the sampling interval in us, and how many samples of the run go
// before the measured ones.
void CyclicVoltammetry(benchmark::State& state) {
    RedoxCell cell(benchSolution(state.range(0)));
    const double seconds = static_cast<double>(state.range(1)) * 1e-6;
    Triangle wave;
    for (std::int64_t i = 0; i < state.range(2); ++i) cell.currentAfter(wave.next(), seconds);
    double sum = 0.0;
    for (auto _ : state) {
        sum += cell.currentAfter(wave.next(), seconds);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["nodes"] = static_cast<double>(cell.gridNodes());
}
// 10^7 samples are 2.8 hours at 1 ms.
BENCHMARK(CyclicVoltammetry)
    ->ArgNames({"preset", "us", "before"})
    ->Args({0, 1000, 10'000'000})
    ->Args({0, 20, 10'000'000})
    ->Args({1, 1000, 10'000'000})
    ->Unit(benchmark::kNanosecond);
// Every solution at every sampling interval the instrument offers, from its fastest (20 us) to 1 s;
// 10 ms is the programme's cyclic voltammetry at 100 mV/s (1 mV steps, one sample at each end).
BENCHMARK(CyclicVoltammetry)
    ->ArgNames({"preset", "us", "before"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {20, 1000, 10'000, 50'000, 1'000'000}, {0}})
    ->Unit(benchmark::kNanosecond);

// Chronoamperometry's worst case: a 0.5 V step every 100 samples, each refined into sub-steps.
void PotentialSteps(benchmark::State& state) {
    RedoxCell cell(*halvex::sim::redoxPreset("reversible"));
    std::int64_t n = 0;
    double sum = 0.0;
    for (auto _ : state) {
        sum += cell.currentAfter((n++ / 100) % 2 ? -0.3 : 0.2, 1e-3);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PotentialSteps)->Unit(benchmark::kNanosecond);

}  // namespace
