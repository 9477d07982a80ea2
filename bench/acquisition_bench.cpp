// The sweep techniques' acquisition on plain data and the rebuild of the curves at stop, without any
// window. The instrument's fastest stream is about half a million words a second, and a tick (every
// 100 ms) must leave the user-interface thread free; a day-long run's five million points are rebuilt
// once at its end. The differential pulse techniques take the refine mode: two window sums and one point
// a step.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/acquisition.h"
#include "engine/option_model.h"
#include "engine/sweep.h"

namespace {

using halvex::Acquisition;
using halvex::NewSamples;
using halvex::SweepAcquisition;
using halvex::TickContext;

// A long sweep: 1 V at 1 mV/s in pacing mode 3, far more samples than any benchmark feeds.
struct Rig {
    halvex::TOptionModel options;
    halvex::SweepGeometry geometry;
    halvex::RangeSettling range;
    TickContext context;
    SweepAcquisition acquisition;
    std::vector<std::int16_t> ring;

    static constexpr std::int64_t kBatch = 50'000;  // 100 ms at 500,000 words a second
    static constexpr std::int64_t kStoredPerRun = 4'000'000;

    explicit Rig(unsigned depth) : ring(static_cast<std::size_t>(kBatch)) {
        halvex::applyScanRate(options, 1, false);
        halvex::SweepParameters sweep;
        sweep.upper = 1000;
        sweep.lower = -1000;
        sweep.scanRate = 1;
        halvex::SweepPacing pacing;
        pacing.pointInterval = options.pointInterval();
        pacing.step1 = options.value(halvex::OptionControl::Step1);
        pacing.step2 = options.value(halvex::OptionControl::Step2);
        pacing.codesPerMV = 838;
        const halvex::SweepProgram p = halvex::computeSweep(sweep, pacing);
        geometry.segPoints = p.segPoints;
        geometry.segStart = p.segStart;
        geometry.segStepA = p.segStepA;
        geometry.segStepB = p.segStepB;
        geometry.segments = 3;
        geometry.codesPerMV = 838;
        geometry.times = options.value(halvex::OptionControl::Times);
        context.geometry = &geometry;
        context.sampling = halvex::SamplingOptions::of(options);
        context.convert.scale = -1e6 * 2.5 / 32768 / -1000;
        context.range = &range;
        acquisition.filter.setDepth(depth);
        for (std::size_t i = 0; i < ring.size(); ++i)
            ring[i] = static_cast<std::int16_t>(static_cast<int>((i * 7919) % 4001) - 2000);
        begin();
    }
    // A run reserves its stores for the whole programme at its first tick.
    void begin() {
        acquisition.begin();
        acquisition.potentials().reserve(kStoredPerRun + kBatch);
        acquisition.currents().reserve(kStoredPerRun + kBatch);
    }
};

// Samples converted and stored per second by the tick, in batches of a tick at the fastest stream.
void AcquisitionTick(benchmark::State& state) {
    Rig rig(static_cast<unsigned>(state.range(0)));
    std::int64_t next = 1;
    for (auto _ : state) {
        if (next > Rig::kStoredPerRun) {
            // Keep the stores at a realistic size: start the run over.
            state.PauseTiming();
            rig.begin();
            next = 1;
            state.ResumeTiming();
        }
        // The ring holds one batch; sample n is ring[(n - 1) mod its size], as in the sampler's ring.
        const NewSamples in{rig.ring.data(), static_cast<std::int64_t>(rig.ring.size()), next,
                            next + Rig::kBatch - 1};
        benchmark::DoNotOptimize(rig.acquisition.tick(in, rig.context));
        next += Rig::kBatch;
    }
    state.SetItemsProcessed(state.iterations() * Rig::kBatch);
}
BENCHMARK(AcquisitionTick)->Arg(5)->Arg(10000)->Unit(benchmark::kMillisecond);

// The differential pulse's refine mode: every sample goes into one of the two window sums, and each
// step of 500 samples (300 at the step level, 200 in the pulse, 200 us each) gives one point.
void RefineTick(benchmark::State& state) {
    Rig rig(0);
    halvex::TOptionModel& o = rig.options;
    using C = halvex::OptionControl;
    o.press(C::SB2);
    o.setChecked(C::CPmode, true);
    o.setChecked(C::cSeldata, true);
    o.set(C::ADinterval, 200);
    o.set(C::Times1, 300);
    o.set(C::Times2, 200);
    o.set(C::VData1, 240);
    o.set(C::VData2, 160);
    halvex::SweepParameters sweep;
    sweep.initial = -1000;
    sweep.upper = 1000;
    sweep.lower = -1000;
    sweep.scanRate = 100;
    sweep.middleRepeats = -1;
    halvex::SweepPacing pacing;
    pacing.pointInterval = o.pointInterval();
    pacing.step1 = 50000;
    pacing.step2 = -40000;
    pacing.times1 = 300;
    pacing.times2 = 200;
    pacing.codesPerMV = 838;
    const halvex::SweepProgram p = halvex::computeSweep(sweep, pacing);
    rig.geometry.segPoints = p.segPoints;
    rig.geometry.segStart = p.segStart;
    rig.geometry.segStepA = p.segStepA;
    rig.geometry.segStepB = p.segStepB;
    rig.geometry.segments = 1;
    rig.geometry.times = o.value(C::Times);
    rig.context.sampling = halvex::SamplingOptions::of(o);
    rig.context.phaseOrigin = 1;
    std::int64_t next = 1;
    for (auto _ : state) {
        const NewSamples in{rig.ring.data(), static_cast<std::int64_t>(rig.ring.size()), next,
                            next + Rig::kBatch - 1};
        benchmark::DoNotOptimize(rig.acquisition.tick(in, rig.context));
        next += Rig::kBatch;
        if (next > Rig::kStoredPerRun) {
            state.PauseTiming();
            rig.begin();
            next = 1;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * Rig::kBatch);
}
BENCHMARK(RefineTick)->Unit(benchmark::kMillisecond);

// The longest tick there is: the most samples a tick takes (after the user-interface thread was held up
// and the ring filled), on stores already holding four million points. The target is 10 ms.
void LongestTick(benchmark::State& state) {
    Rig rig(10000);
    std::vector<std::int16_t> backlog(static_cast<std::size_t>(Acquisition::kMaxSamplesPerTick));
    for (std::size_t i = 0; i < backlog.size(); ++i)
        backlog[i] = static_cast<std::int16_t>(static_cast<int>(i % 4001) - 2000);
    const NewSamples fill{rig.ring.data(), static_cast<std::int64_t>(rig.ring.size()), 1,
                          Rig::kStoredPerRun - Acquisition::kMaxSamplesPerTick};
    for (auto _ : state) {
        state.PauseTiming();
        rig.begin();
        rig.acquisition.tick(fill, rig.context);
        const std::int64_t first = fill.last + 1;
        const NewSamples in{backlog.data(), static_cast<std::int64_t>(backlog.size()), first,
                            first + Acquisition::kMaxSamplesPerTick - 1};
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig.acquisition.tick(in, rig.context));
    }
    state.SetItemsProcessed(state.iterations() * Acquisition::kMaxSamplesPerTick);
}
BENCHMARK(LongestTick)->Unit(benchmark::kMillisecond)->Iterations(5);

// The curves rebuilt from five million stored points (filter depth 10,000), as at the end of a long run.
void RebuildFiveMillionPoints(benchmark::State& state) {
    Rig rig(10000);
    constexpr std::size_t kPoints = 5'000'000;
    halvex::RawSeries& currents = rig.acquisition.currents();
    halvex::RawSeries& potentials = rig.acquisition.potentials();
    for (std::size_t j = 0; j < kPoints; ++j) {
        currents.time.push_back(static_cast<double>(j) * 1e-3);
        currents.value.push_back(static_cast<double>((j * 7919) % 4001) - 2000.0);
        potentials.time.push_back(static_cast<double>(j) * 1e-3);
        potentials.value.push_back(-1.0 + 2.0 * static_cast<double>(j) / kPoints);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.acquisition.rebuild(rig.geometry, rig.context.sampling, 3));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPoints));
    // What the raw stores hold per sample: the two series' coordinates.
    const double bytes = static_cast<double>((currents.time.capacity() + currents.value.capacity() +
                                              potentials.time.capacity() + potentials.value.capacity()) *
                                             sizeof(double));
    state.counters["store_bytes_per_sample"] = bytes / kPoints;
}
BENCHMARK(RebuildFiveMillionPoints)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
