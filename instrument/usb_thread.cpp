#include "instrument/usb_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "instrument/protocol.h"
#include "instrument/tuqor.h"

namespace halvex {

TUSBThread::TUSBThread(Tuqor& uqor)
    // One entry more than the ring: the slot where the offset code lives in the instrument's memory
    // layout; the offset itself is kept in `adcOffset`, an atomic the calibration may set at any time.
    : uqor_(uqor), ring_(static_cast<std::int16_t*>(std::calloc(kRingSize + 1, sizeof(std::int16_t)))) {
    if (!ring_) throw std::bad_alloc();
}

TUSBThread::~TUSBThread() { Terminate(); }

void TUSBThread::Resume() {
    {
        std::lock_guard lock(parkMutex_);
        suspendRequested_.store(false, std::memory_order_release);
    }
    wake_.notify_all();
    if (!thread_.joinable() && !terminated()) thread_ = std::thread([this] { run(); });
}

void TUSBThread::requestSuspend() { suspendRequested_.store(true, std::memory_order_release); }

void TUSBThread::Suspend() {
    std::unique_lock lock(parkMutex_);
    suspendRequested_.store(true, std::memory_order_release);
    if (!thread_.joinable()) return;
    parked_.wait(lock, [this] { return isParked_ || terminated(); });
}

void TUSBThread::Terminate() {
    {
        std::lock_guard lock(parkMutex_);
        terminated_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    parked_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool TUSBThread::waitWhileSuspended() {
    if (!suspendRequested_.load(std::memory_order_acquire)) return !terminated();
    std::unique_lock lock(parkMutex_);
    isParked_ = true;
    parked_.notify_all();
    wake_.wait(lock, [this] { return !suspendRequested_.load(std::memory_order_acquire) || terminated(); });
    isParked_ = false;
    return !terminated();
}

void TUSBThread::clearRing() {
    std::fill_n(ring_.get(), kRingSize, std::int16_t{0});
    writeIndex.store(0, std::memory_order_release);
    runSampleCount.store(0, std::memory_order_release);
}

void TUSBThread::raisePriority() {
    // The instrument buffers its readings, but a poll that comes late lets its buffer fill, and a full
    // buffer ends the run. Linux grants a real-time policy (SCHED_FIFO) only to a process with
    // CAP_SYS_NICE or an RLIMIT_RTPRIO allowance (a desktop user gets one from limits.conf or rtkit);
    // under the normal policy an unprivileged thread cannot raise itself above the others at all, so
    // without either the sampler keeps the normal priority. The priority asked for is 40: above every
    // ordinary thread, below the interrupt threads of a real-time kernel (50), among them the USB host
    // controller's, which the poll itself waits on.
    constexpr int kWanted = 40;
    sched_param param{};
    param.sched_priority = std::min(kWanted, sched_get_priority_max(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        param.sched_priority =
            static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(param.sched_priority)));
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
}

void TUSBThread::run() {
    raisePriority();
    Execute();
}

void TUSBThread::Execute() {
    // A USB instrument is asked for 2048 bytes every 2 ms; the simulated one may be asked for more, and
    // holds a poll until it has words itself (usb::Transport::pollLength, pollWaitsForData).
    std::vector<std::uint8_t> buffer(kMaxPollLength);
    while (waitWhileSuspended()) {
        usb::Transport& transport = uqor_.transport();
        const std::uint32_t length = std::clamp<std::uint32_t>(transport.pollLength(), 6, kMaxPollLength);
        const protocol::ControlRequest poll = protocol::samplePollRequest(static_cast<std::uint16_t>(length));
        std::uint32_t transferred = 0;
        const int result =
            uqor_.controlTransfer(deviceHandle.load(std::memory_order_acquire), Tuqor::kTimeout, poll.setup,
                                  transferred, length, buffer.data());
        polls.fetch_add(1, std::memory_order_relaxed);
        if (result == 0) {
            uqor_.logLazy([&] { return protocol::transferredLogLine(transferred); });
            handleReply(std::span<const std::uint8_t>(buffer.data(), std::min(transferred, length)));
        }
        // A failed poll (the instrument was unplugged during the run) is silent: poll again later.
        if (result != 0 || !transport.pollWaitsForData())
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
}

TUSBThread::PollOutcome TUSBThread::handleReply(std::span<const std::uint8_t> received) {
    switch (protocol::classifyPollReply(received)) {
        case protocol::PollReply::EndOfRun:
            uqor_.logLazy([&] {
                std::string line;
                for (const std::uint8_t byte : received) {
                    line += ' ';
                    line += static_cast<char>(byte);
                }
                return line;
            });
            // Parked before the flag is seen, so the next run's clear finds the loop at its top.
            requestSuspend();
            endFlag.store(true, std::memory_order_release);
            return PollOutcome::EndOfRun;
        case protocol::PollReply::NoData:
            uqor_.logLazy([] { return std::string("No Data"); });
            return PollOutcome::NoData;
        case protocol::PollReply::BufferFull:
            uqor_.logLazy([] { return std::string("AD Buffer Full!"); });
            requestSuspend();
            overflowFlag.store(true, std::memory_order_release);
            return PollOutcome::BufferFull;
        case protocol::PollReply::Data:
            break;
    }
    LogSink* sink = uqor_.logSink();
    if (sink && sink->enabled()) {
        std::string line;
        line.reserve(received.size() / 2 * 9);
        storeWords(received, true, &line);
        sink->write(std::move(line));
    } else {
        storeWords(received, true, nullptr);
    }
    return PollOutcome::Data;
}

void TUSBThread::storeWords(std::span<const std::uint8_t> bytes, bool subtractOffset, std::string* logLine) {
    const std::size_t words = bytes.size() / 2;
    const std::int16_t offset = adcOffset.load(std::memory_order_acquire);
    std::int32_t index = writeIndex.load(std::memory_order_relaxed);
    std::int16_t* ring = ring_.get();
    for (std::size_t i = 0; i < words; ++i) {
        auto value = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        if (subtractOffset && (index & 1))
            value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value - offset));
        ring[index] = value;
        if (logLine) {
            char text[12];
            std::snprintf(text, sizeof text, "%04X ",
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
            *logLine += text;
        }
        if (++index >= kRingSize) {
            index = 0;
            // Made visible by the release store of writeIndex below.
            wrapCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    writeIndex.store(index, std::memory_order_release);
    runSampleCount.fetch_add(static_cast<std::int64_t>(words), std::memory_order_release);
}

TBulk::~TBulk() {
    // The body runs in this class: it must end before this part of the object goes.
    Terminate();
}

void TBulk::Execute() {
    // No bulk transfer is defined for the instrument; resumed, the bulk sampler waits to be terminated.
    while (waitWhileSuspended()) requestSuspend();
}

}  // namespace halvex
