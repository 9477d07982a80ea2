#pragma once
// The simulated instrument's time: the wall clock multiplied by a speed factor, or a clock a test moves
// by hand. The firmware asks for the time at each request and plays its waveform up to then.
//
// Threads: now() may be called from any thread.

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
class ScaledWallClock final : public SimClock {
public:
    explicit ScaledWallClock(double speed = 1.0) : speed_(speed > 0 ? speed : 1.0) {}
    std::int64_t nowNs() const override { return baseNs_ + scaledSince(base_); }
    double speed() const { return speed_; }
    void setSpeed(double speed) {
        if (!(speed > 0) || speed == speed_) return;
        const auto now = std::chrono::steady_clock::now();
        baseNs_ += scaledSince(base_, now);
        base_ = now;
        speed_ = speed;
    }

private:
    std::int64_t scaledSince(std::chrono::steady_clock::time_point from,
                             std::chrono::steady_clock::time_point to = std::chrono::steady_clock::now()) const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
        return static_cast<std::int64_t>(static_cast<double>(ns) * speed_);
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
