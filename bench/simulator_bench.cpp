// The simulated instrument's sample production: the firmware's catch-up, the analogue chain with the
// resistor cell and default noise, and the polls that drain the FIFO, as the sampler sees them through
// the transport. The fastest interval a technique can ask for (20 us, 50,000 samples per second of
// instrument time) must cost a small part of a core, so that a simulated run can go many times faster
// than real time; the target is 5 million samples per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "simulator/simulated_transport.h"

namespace {

using halvex::sim::ManualClock;
using halvex::sim::SimulatedTransport;

constexpr std::int64_t kPeriodNs = 20000;
constexpr std::uint32_t kTimerWord20us = 65536 - 20 * 12;

using halvex::usb::SetupBytes;

// The requests in their wire form (the benchmark links the simulator only).
SetupBytes vendorIn(std::uint8_t request, std::uint8_t value = 0) { return {0xC0, request, value, 0, 0, 0}; }
const SetupBytes kBlockSetup{0x42, 187, 0x00, 0x1F, 0, 0};
const SetupBytes kPollSetup = vendorIn(189);

// An open-ended hold at 0.5 V in pacing mode 1: one sample per 20 us period until stopped.
std::vector<std::uint8_t> longHoldBlock() {
    const std::int32_t level = 429497 * 500;
    std::vector<std::uint8_t> b(24, 0);
    b[0] = 1;
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(1 + i)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(level) >> (24 - 8 * i));
    b[13] = b[14] = 0xFF;  // countA 65535
    b[16] = 1;             // countB 1
    b[17] = static_cast<std::uint8_t>(kTimerWord20us >> 8);
    b[18] = static_cast<std::uint8_t>(kTimerWord20us & 0xFF);
    b[21] = b[22] = 0xFF;  // 65535 cycles: until stopped
    b[23] = 1;
    return b;
}

struct Bench {
    explicit Bench(std::uint16_t model) {
        halvex::sim::SimulatorConfig config;
        config.model = model;
        transport = halvex::sim::makeSimulatedInstrument(config, clock);
        handle = transport->open(transport->devicePath(0));
    }
    void command(const SetupBytes& setup) {
        std::vector<std::uint8_t> data(2048);
        transport->transfer(handle, setup, data, 30);
    }
    void startLongRun() {
        command(vendorIn(182));  // to the cell
        std::vector<std::uint8_t> block = longHoldBlock();
        transport->transfer(handle, kBlockSetup, block, 30);
        command(vendorIn(184));
    }
    // One sampler poll after `periods` more periods of instrument time; the words it brought.
    std::uint32_t pollAfter(std::int64_t periods) {
        clock->advanceNs(periods * kPeriodNs);
        const halvex::usb::TransferResult r = transport->transfer(handle, kPollSetup, reply, 30);
        return r.ok && r.transferred > 6 ? r.transferred / 2 : 0;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SimulatedTransport> transport;
    halvex::usb::DeviceHandle handle = halvex::usb::kInvalidHandle;
    std::vector<std::uint8_t> reply = std::vector<std::uint8_t>(2048);
};

// The main channel: each poll brings the 1024 samples of the last 1024 periods.
void SingleChannelSamples(benchmark::State& state) {
    Bench bench(5);
    bench.startLongRun();
    std::int64_t samples = 0;
    for (auto _ : state) {
        samples += bench.pollAfter(1024);
        benchmark::DoNotOptimize(bench.reply.data());
    }
    state.SetItemsProcessed(samples);
}
BENCHMARK(SingleChannelSamples);

// An eight-channel instrument with every channel on: each period brings eight tagged readings.
void EightChannelReadings(benchmark::State& state) {
    Bench bench(8);
    for (std::uint8_t c = 0; c < 8; ++c) bench.command(vendorIn(200, c));
    bench.startLongRun();
    std::int64_t readings = 0;
    for (auto _ : state) {
        readings += bench.pollAfter(64) / 2;
        benchmark::DoNotOptimize(bench.reply.data());
    }
    state.SetItemsProcessed(readings);
}
BENCHMARK(EightChannelReadings);

}  // namespace
