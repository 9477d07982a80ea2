// The potential-step techniques' acquisition on plain data. At the shortest sample interval (20 us) a
// tick of the step windows (every 50 ms) brings 2,500 samples; every one is converted and stored, and one
// point goes to the live chart. The target is 50 million samples a second on one core, so that a tick
// costs the user-interface thread a few tens of microseconds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/galvanostat.h"
#include "engine/step_acquisition.h"

namespace {

using halvex::Acquisition;
using halvex::NewSamples;

struct Rig {
    static constexpr std::int64_t kStoredPerRun = 4'000'000;
    halvex::RangeSettling range;
    halvex::TickContext context;
    std::unique_ptr<Acquisition> acquisition;
    std::vector<std::int16_t> ring;

    Rig(std::unique_ptr<Acquisition> a, unsigned depth, std::int64_t batch)
        : acquisition(std::move(a)), ring(static_cast<std::size_t>(batch)) {
        context.sampling.adInterval = 20;
        context.convert.scale = -1e6 * 2.5 / 32768 / -1000;
        context.convert.offset = 0.01;
        context.range = &range;
        context.rangeGain = -1000;
        context.expectedSamples = kStoredPerRun;
        acquisition->filter.setDepth(depth);
        acquisition->filter.setEnabled(depth > 4);
        for (std::size_t i = 0; i < ring.size(); ++i)
            ring[i] = static_cast<std::int16_t>(static_cast<int>((i * 7919) % 4001) - 2000);
        acquisition->begin();
    }
};

// Samples per second through ticks of `batch` samples: 2,500 (a tick at 20 us) or 50,000 (a backlog).
void tickLoop(benchmark::State& state, std::unique_ptr<Acquisition> acquisition) {
    const auto depth = static_cast<unsigned>(state.range(0));
    const std::int64_t batch = state.range(1);
    Rig rig(std::move(acquisition), depth, batch);
    std::int64_t next = 1;
    for (auto _ : state) {
        if (next + batch > Rig::kStoredPerRun) {
            // Keep the stores at a realistic size: start the run over (its first tick reserves them).
            state.PauseTiming();
            rig.acquisition->begin();
            next = 1;
            state.ResumeTiming();
        }
        const NewSamples in{rig.ring.data(), batch, next, next + batch - 1};
        benchmark::DoNotOptimize(rig.acquisition->tick(in, rig.context));
        next += batch;
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void CurrentTick(benchmark::State& state) { tickLoop(state, std::make_unique<halvex::StepAcquisition>()); }
void ChargeTick(benchmark::State& state) { tickLoop(state, std::make_unique<halvex::ChargeAcquisition>()); }

// Filter off (depth 4, the step windows' default) and on (depth 10); a tick's worth and a backlog.
BENCHMARK(CurrentTick)->Args({4, 2500})->Args({10, 2500})->Args({4, 50000})->Args({10, 50000});
BENCHMARK(ChargeTick)->Args({4, 2500})->Args({4, 50000});

// Chronopotentiometry: every sample a potential by its stage's rule, stored twice (the code and the
// potential) and put on the live chart.
void PotentialTick(benchmark::State& state) {
    auto a = std::make_unique<halvex::PotentialAcquisition>();
    a->readback.startVolts = 0.1;
    a->readback.endVolts = -0.05;
    a->readback.times1 = 3000;
    a->readback.times2 = 2000;
    tickLoop(state, std::move(a));
}
BENCHMARK(PotentialTick)->Args({4, 2500})->Args({10, 2500})->Args({4, 50000});

}  // namespace
