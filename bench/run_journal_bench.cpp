// The run journal's cost on the user-interface thread: one tick's append (2,500 samples, 50 ms at
// 20 us; and a 50,000-sample backlog) into the journal file, with the once-a-second sync left to the
// disk as in a run. The journal grows as a run does; each iteration appends to the same file.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "engine/run_journal.h"

namespace {

void BM_JournalTick(benchmark::State& state) {
    const auto perTick = static_cast<std::size_t>(state.range(0));
    QTemporaryDir dir;
    halvex::RunJournal journal;
    halvex::JournalHeader header;
    header.startedMs = 1;
    journal.open(dir.path(), header);
    halvex::SweepAcquisition a;
    std::int64_t ms = 1;
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The stores as a tick leaves them; kept from growing without end over the iterations.
        if (n > 20'000'000) {
            journal.forget();
            journal.open(dir.path(), header);
            a.begin();
            n = 0;
        }
        for (std::size_t j = 0; j < perTick; ++j, ++n) {
            a.currents().time.push_back(static_cast<double>(n) * 2e-5);
            a.currents().value.push_back(static_cast<double>(n % 1000));
            a.potentials().time.push_back(static_cast<double>(n) * 2e-5);
            a.potentials().value.push_back(static_cast<double>(n % 777));
        }
        state.ResumeTiming();
        ms += 100;
        benchmark::DoNotOptimize(journal.append(a, ms));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perTick));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(perTick) * 32);
}
BENCHMARK(BM_JournalTick)->Arg(2'500)->Arg(50'000)->Unit(benchmark::kMicrosecond);

}  // namespace
