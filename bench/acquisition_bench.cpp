// The sweep techniques' acquisition loop and the rebuild of the curves at stop. The instrument's fastest
// stream is about half a million words a second, and a tick (every 100 ms) must leave the user-interface
// thread free; a day-long run's five million points are rebuilt once at its end.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expbase.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/chart/chart_content.h"
#include "platform/usb/fake_transport.h"

namespace {

class BenchWindow : public halvex::TDoexpbase {
public:
    using TDoexpbase::TDoexpbase;
    using TDoexpbase::acquisitionTick;
    using TDoexpbase::resetSampleRing;
};

struct Rig {
    std::unique_ptr<halvex::Tuqor> uqor;
    std::unique_ptr<BenchWindow> window;

    explicit Rig(unsigned depth) {
        auto fake = std::make_shared<halvex::usb::FakeTransport>();
        uqor = std::make_unique<halvex::Tuqor>(fake);
        uqor->Timer2->stop();
        uqor->USBRead = std::make_unique<halvex::TBulk>(*uqor);
        uqor->model = 4;
        uqor->vref = 2.5;
        uqor->codesPerMV = 838;
        uqor->rangeGain = -1000;
        window.reset(halvex::TDoexpbase::create<BenchWindow>(*uqor, nullptr));
        // A long sweep: 1 V at 1 mV/s, far more samples than any benchmark feeds.
        window->VUpperE->setValue(1000);
        window->VLowerE->setValue(-1000);
        window->Escanrate->setText(QStringLiteral("1"));
        uqor->middleRepeats = 1;
        window->SetEXP();
        window->options().set(halvex::OptionControl::filter1, depth);
        window->setfilter();
        window->runPhase = 1;
        reserveStores();
    }
    // A run reserves its stores for the whole programme at its first tick; the benchmark's programme
    // is shorter than what it feeds, so it reserves for that.
    void reserveStores() {
        window->CH1().series(0).reserve(kStoredPerRun + kBatch);
        window->CH2().series(0).reserve(kStoredPerRun + kBatch);
    }
    static constexpr std::int64_t kBatch = 50'000;  // 100 ms at 500,000 words a second
    static constexpr std::int64_t kStoredPerRun = 4'000'000;
    // A poll's worth of words in the ring, as the sampler would store them.
    void store(std::int64_t words) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(words) * 2);
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 7919) % 4001) - 2000);
            bytes[i] = static_cast<std::uint8_t>(w & 0xFF);
            bytes[i + 1] = static_cast<std::uint8_t>(w >> 8);
        }
        uqor->USBRead->storeWords(bytes, false, nullptr);
    }
};

// Samples converted and stored per second by the tick, in batches of a tick at the fastest stream.
void AcquisitionTick(benchmark::State& state) {
    Rig rig(static_cast<unsigned>(state.range(0)));
    constexpr std::int64_t kBatch = Rig::kBatch;
    std::int64_t stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (stored >= Rig::kStoredPerRun) {
            // Keep the stores at a realistic size: start the run over.
            rig.uqor->USBRead->clearRing();
            rig.window->CH1().series(0).clear();
            rig.window->CH2().series(0).clear();
            rig.window->resetSampleRing();
            rig.reserveStores();
            stored = 0;
        }
        rig.store(kBatch);
        stored += kBatch;
        state.ResumeTiming();
        rig.window->acquisitionTick();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(AcquisitionTick)->Arg(5)->Arg(10000)->Unit(benchmark::kMillisecond);

// The curves rebuilt from five million stored points (filter depth 10,000), as at the end of a long run.
void RebuildFiveMillionPoints(benchmark::State& state) {
    Rig rig(10000);
    constexpr qsizetype kPoints = 5'000'000;
    halvex::ChartSeries& currents = rig.window->CH1().series(0);
    halvex::ChartSeries& potentials = rig.window->CH2().series(0);
    currents.reserve(kPoints);
    potentials.reserve(kPoints);
    for (qsizetype j = 0; j < kPoints; ++j) {
        currents.addXY(j * 1e-3, static_cast<double>((j * 7919) % 4001) - 2000.0);
        potentials.addXY(j * 1e-3, -1.0 + 2.0 * static_cast<double>(j) / kPoints);
    }
    halvex::ChartContent target;
    for (int i = 0; i < 3; ++i) target.addSeries(QString::number(i + 1));
    for (auto _ : state) {
        state.PauseTiming();
        while (target.seriesCount() < 3) target.addSeries(QString::number(target.seriesCount() + 1));
        state.ResumeTiming();
        rig.window->loaddatatochart(target);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    // What the raw stores hold per sample: the two series' coordinates.
    const double bytes = static_cast<double>((currents.xValues().capacity() + currents.yValues().capacity() +
                                              potentials.xValues().capacity() + potentials.yValues().capacity()) *
                                             sizeof(double));
    state.counters["store_bytes_per_sample"] = bytes / kPoints;
}
BENCHMARK(RebuildFiveMillionPoints)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
