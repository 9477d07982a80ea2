// The sampler's work per poll and per run start. A poll brings up to 1024 words every 2 ms, so storing
// them must take a small part of that; StartEXP zeroes the whole 10 MB ring before every run, between
// the user's click and the instrument's first sample.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <vector>

#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/usb/fake_transport.h"

namespace {

std::vector<std::uint8_t> fullReply() {
    std::vector<std::uint8_t> bytes(2048);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
    return bytes;
}

// One 1024-word data reply stored with the log pane hidden, offset correction on the odd slots.
void StoreFullReply(benchmark::State& state) {
    halvex::Tuqor uqor(std::make_shared<halvex::usb::FakeTransport>());
    uqor.Timer2->stop();
    halvex::TUSBThread& sampler = *uqor.USBRead;
    sampler.adcOffset = 13;
    const std::vector<std::uint8_t> reply = fullReply();
    for (auto _ : state) {
        sampler.handleReply(reply);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(StoreFullReply);

// Zeroing the 5,000,000-entry ring, as every StartEXP does.
void ClearRing(benchmark::State& state) {
    halvex::Tuqor uqor(std::make_shared<halvex::usb::FakeTransport>());
    uqor.Timer2->stop();
    halvex::TUSBThread& sampler = *uqor.USBRead;
    for (auto _ : state) {
        sampler.clearRing();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * halvex::TUSBThread::kRingSize * 2);
}
BENCHMARK(ClearRing)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The component's housekeeping timer needs an event loop's thread data, though it never fires here.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
