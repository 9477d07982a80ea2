#pragma once
// The simulated instrument's time: the wall clock multiplied by a speed factor, or a clock a test moves
// by hand. The firmware asks for the time at each request and plays its waveform up to then.
//
// Threads: now() may be called from any thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace halvex::sim {

class SimClock {
public:
    virtual ~SimClock() = default;
    // Instrument time in nanoseconds since the clock was made (monotonic).
    virtual std::int64_t nowNs() const = 0;
};

// Wall time x speed: 1 is real time; 100 makes a 100 s run take one second. A new speed takes over from
// the present instant, so instrument time never jumps. setSpeed and nowNs are called under the
// simulated instrument's one lock.
//
// The speed is held at kMaxSpeed at most: a command line asking for "as fast as possible" may pass 1e9 or
// more, and at 1e9 the nanoseconds of a 64-bit reading would run out after nine seconds of wall time. A
// million times real time already outruns the sampler at every sampling interval up to 2 s (the FIFO
// then holds the instrument back), and lasts more than two hours of wall time; past that the reading
// stays at its ceiling instead of wrapping round.
class ScaledWallClock final : public SimClock {
public:
    static constexpr double kMaxSpeed = 1e6;
    static constexpr std::int64_t kCeilingNs = 9'000'000'000'000'000'000;

    explicit ScaledWallClock(double speed = 1.0) : speed_(speed > 0 ? std::min(speed, kMaxSpeed) : 1.0) {}
    std::int64_t nowNs() const override { return advanced(baseNs_, base_); }
    double speed() const { return speed_; }
    void setSpeed(double speed) {
        if (!(speed > 0)) return;
        speed = std::min(speed, kMaxSpeed);
        if (speed == speed_) return;
        const auto now = std::chrono::steady_clock::now();
        baseNs_ = advanced(baseNs_, base_, now);
        base_ = now;
        speed_ = speed;
    }

private:
    // `fromNs` moved on by the wall time from `from` to `to` times the speed, held at the ceiling.
    std::int64_t advanced(std::int64_t fromNs, std::chrono::steady_clock::time_point from,
                          std::chrono::steady_clock::time_point to = std::chrono::steady_clock::now()) const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
        const double scaled = static_cast<double>(ns) * speed_;
        return scaled < static_cast<double>(kCeilingNs - fromNs) ? fromNs + static_cast<std::int64_t>(scaled)
                                                                 : kCeilingNs;
    }
    std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    std::int64_t baseNs_ = 0;
    double speed_;
};

// A clock that moves only when told: unit tests step the instrument without sleeping.
class ManualClock final : public SimClock {
public:
    std::int64_t nowNs() const override { return now_.load(std::memory_order_acquire); }
    void advanceNs(std::int64_t ns) { now_.fetch_add(ns, std::memory_order_acq_rel); }
    void advanceSeconds(double s) { advanceNs(static_cast<std::int64_t>(s * 1e9)); }

private:
    std::atomic<std::int64_t> now_{0};
};

}  // namespace halvex::sim
