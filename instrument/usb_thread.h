#pragma once
// The sampler: the one working thread besides the user-interface thread. While a run is going it polls
// the instrument every 2 ms for the converter readings the instrument has buffered and stores each
// 16-bit word in a ring of 5,000,000 entries, which the technique windows read from the user-interface
// thread without a lock.
//
// Threads and orderings (no lock on the sample path):
// - The sampler stores a word (and its offset correction) and only then publishes `writeIndex` (and
//   `runSampleCount`) with release ordering; readers load `writeIndex` with acquire and read only the
//   slots below it, so they never see a half-stored word.
// - `endFlag` and `overflowFlag` are set by the sampler and read-and-cleared by the housekeeping tick
//   with one atomic exchange, so a flag set between a test and a clear cannot be lost.
// - Suspension happens only at the top of the sampler's loop: `Suspend` asks for it and waits until the
//   sampler is parked there (after the poll in progress is stored), so `clearRing` never races a store.
//   A mutex and condition variable serve only that parking, never a sample.
// - `Resume`, `Suspend`, `Terminate` and `clearRing` are user-interface thread calls.
//
// Ownership: `Tuqor` owns one sampler (`USBRead`) and one idle bulk sampler (`USBRead1`); the
// component outlives both and joins their threads before it closes the device.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/usb/transport.h"

namespace halvex {

class Tuqor;

class TUSBThread {
public:
    static constexpr std::int32_t kRingSize = 5'000'000;
    static constexpr std::uint32_t kPollLength = 2048;
    // The largest poll a transport may ask for (a control transfer's wLength).
    static constexpr std::uint32_t kMaxPollLength = 65534;
    static constexpr int kPollIntervalMs = 2;

    // What one poll's reply was.
    enum class PollOutcome { Data, NoData, EndOfRun, BufferFull };

    // Created suspended: the thread itself starts at the first Resume.
    explicit TUSBThread(Tuqor& uqor);
    virtual ~TUSBThread();
    TUSBThread(const TUSBThread&) = delete;
    TUSBThread& operator=(const TUSBThread&) = delete;

    // Lets the loop run (starting the thread the first time).
    void Resume();
    // Stops the loop at its top and returns once it is parked there (at once when the thread was never
    // started or is already parked).
    void Suspend();
    bool Suspended() const { return suspendRequested_.load(std::memory_order_acquire); }
    // Ends the loop after the poll in progress and joins the thread. Idempotent.
    void Terminate();

    // Zeroes the ring and restarts `writeIndex` and `runSampleCount` at 0; `wrapCount` and `adcOffset`
    // stay. Only while the sampler is suspended.
    void clearRing();

    // Acts on the bytes one poll returned, as the sampler does: markers set flags and suspend the
    // sampler, data are stored. Sampler thread (tests call it directly on a sampler never started).
    PollOutcome handleReply(std::span<const std::uint8_t> received);
    // Stores the little-endian words of `bytes` from `writeIndex` on, wrapping at kRingSize (an odd last
    // byte is dropped). With `subtractOffset` a word landing in an odd slot has `adcOffset` subtracted
    // (16-bit wrap-around). When `logLine` is given, each stored value is appended to it in upper-case
    // hexadecimal (at least four digits; a negative value as its 32-bit two's complement) and a blank.
    void storeWords(std::span<const std::uint8_t> bytes, bool subtractOffset, std::string* logLine);

    // The ring, for readers on the user-interface thread: entries below `writeIndex` (acquire) are stored.
    const std::int16_t* samples() const { return ring_.get(); }
    std::int16_t sample(std::int32_t slot) const { return ring_[static_cast<std::size_t>(slot)]; }

    std::atomic<bool> endFlag{false};
    std::atomic<bool> overflowFlag{false};
    std::atomic<std::int32_t> writeIndex{0};
    // Times `writeIndex` wrapped to 0; never reset.
    std::atomic<std::int32_t> wrapCount{0};
    // Words stored since the ring was last cleared (64-bit, so a run may outlast many wraps): sample n of
    // a run is stored when this reaches n, in slot (n - 1) mod kRingSize.
    std::atomic<std::int64_t> runSampleCount{0};
    std::atomic<usb::DeviceHandle> deviceHandle{usb::kInvalidHandle};
    // The ADC offset code set by the calibration (user-interface thread), read by the sampler.
    std::atomic<std::int16_t> adcOffset{0};

    // Polls sent since construction (for tests and the log).
    std::atomic<std::int64_t> polls{0};

protected:
    // The thread body: the 2 ms poll loop.
    virtual void Execute();
    // At the top of the loop: parks while suspended; false once terminated.
    bool waitWhileSuspended();
    bool terminated() const { return terminated_.load(std::memory_order_acquire); }
    void requestSuspend();

    Tuqor& uqor_;

private:
    struct FreeDeleter {
        void operator()(std::int16_t* p) const { std::free(p); }
    };
    void run();
    static void raisePriority();

    // Zero-filled by the system page by page on first touch, so an idle sampler costs no memory.
    std::unique_ptr<std::int16_t[], FreeDeleter> ring_;
    std::thread thread_;
    std::atomic<bool> suspendRequested_{true};
    std::atomic<bool> terminated_{false};
    mutable std::mutex parkMutex_;
    std::condition_variable wake_;    // the loop waits here while suspended
    std::condition_variable parked_;  // Suspend waits here for the loop to park
    bool isParked_ = false;           // under parkMutex_
};

// The bulk sampler: created beside the sampler with the same state; its body only waits to be
// terminated. Nothing in the program starts a run on it.
class TBulk : public TUSBThread {
public:
    using TUSBThread::TUSBThread;
    ~TBulk() override;

protected:
    void Execute() override;
};

}  // namespace halvex
