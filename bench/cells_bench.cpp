// The rotating disk, the corroding metal and the rechargeable battery: what one sampling instant costs
// the simulated instrument, fresh and after a long run (the cost must not grow with the run), under the
// techniques each is used with: a slow sweep on the disk and the metal, charge and discharge at constant
// current and a potential hold on the battery.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "simulator/battery_cell.h"
#include "simulator/corrosion_cell.h"
#include "simulator/rde_cell.h"
#include "simulator/stripping_cell.h"

namespace {

using namespace halvex::sim;

// A staircase between `high` and `low` in 1 mV steps, one step per sampling interval.
class Triangle {
public:
    Triangle(double high, double low) : high_(high), low_(low), volts_(high) {}
    double next() {
        volts_ += down_ ? -1e-3 : 1e-3;
        if (volts_ <= low_) down_ = false;
        if (volts_ >= high_) down_ = true;
        return volts_;
    }

private:
    double high_, low_, volts_;
    bool down_ = true;
};

// Arguments: rpm, and how many 1 ms samples go before the measured ones.
void RdeSweep(benchmark::State& state) {
    RdeParameters p;
    p.rotationRpm = static_cast<double>(state.range(0));
    RdeCell cell(p);
    Triangle wave(0.6, -0.2);
    for (std::int64_t i = 0; i < state.range(1); ++i) cell.currentAfter(wave.next(), 1e-3);
    double sum = 0.0;
    for (auto _ : state) {
        sum += cell.currentAfter(wave.next(), 1e-3);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RdeSweep)
    ->ArgNames({"rpm", "before"})
    ->Args({1600, 0})
    ->Args({1600, 1'000'000})
    ->Args({0, 0})
    ->Unit(benchmark::kNanosecond);

// Arguments: Ru (ohm), and how many 1 ms samples go before the measured ones.
void CorrosionSweep(benchmark::State& state) {
    CorrosionParameters p;
    p.uncompensatedResistance = static_cast<double>(state.range(0));
    CorrosionCell cell(p);
    Triangle wave(p.corrosionPotential + 0.25, p.corrosionPotential - 0.25);
    for (std::int64_t i = 0; i < state.range(1); ++i) cell.currentAfter(wave.next(), 1e-3);
    double sum = 0.0;
    for (auto _ : state) {
        sum += cell.currentAfter(wave.next(), 1e-3);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CorrosionSweep)
    ->ArgNames({"ru", "before"})
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({100, 1'000'000})
    ->Unit(benchmark::kNanosecond);

// Galvanostatic cycling at 1 A sampled at 1 s, turning at the voltage limits.
void BatteryCycling(benchmark::State& state) {
    BatteryCell cell(BatteryParameters{});
    double amps = 1.0, sum = 0.0;
    for (auto _ : state) {
        const double e = cell.potentialAfter(amps, 1.0);
        if (e > 4.15) amps = -1.0;
        if (e < 3.05) amps = 1.0;
        sum += e;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BatteryCycling)->Unit(benchmark::kNanosecond);

// A potentiostatic hold (the constant-voltage end of a charge), sampled at `us`.
void BatteryHold(benchmark::State& state) {
    BatteryCell cell(BatteryParameters{});
    const double seconds = static_cast<double>(state.range(0)) * 1e-6;
    double sum = 0.0;
    for (auto _ : state) {
        sum += cell.currentAfter(4.0, seconds);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BatteryHold)->ArgNames({"us"})->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kNanosecond);

}  // namespace

namespace {

// The stripping cell: an anodic staircase after a stirred deposition (one reading per 1 mV step of
// `us` microseconds, the sweep restarting once it has passed both peaks), and the idle instrument's
// hold of a deposition in 100 ms catch-ups.
void StrippingScan(benchmark::State& state) {
    StrippingCell cell(*strippingPreset("cadmiumlead"));
    cell.setStirring(true);
    for (int i = 0; i < 1200; ++i) cell.currentAfter(-1.3, 0.1);
    cell.setStirring(false);
    const double seconds = static_cast<double>(state.range(0)) * 1e-6;
    double volts = -1.3, sum = 0.0;
    for (auto _ : state) {
        volts = volts >= 0.0 ? -1.3 : volts + 1e-3;
        sum += cell.currentAfter(volts, seconds);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StrippingScan)
    ->ArgName("us")
    ->Arg(20)
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kNanosecond);

void StrippingDepositionHold(benchmark::State& state) {
    StrippingCell cell(*strippingPreset("cadmiumlead"));
    cell.setStirring(true);
    double sum = 0.0;
    for (auto _ : state) {
        sum += cell.currentAfter(-1.3, 0.1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StrippingDepositionHold)->Unit(benchmark::kNanosecond);

}  // namespace
