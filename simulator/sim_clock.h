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

// The clock of the simulated workstation as the program drives it. On its own it is wall time x speed,
// as ScaledWallClock; a pause of the program (advance) moves it on by exactly that much and holds it
// there for the wall time the pause takes at this speed, so a pause is the same instrument time at every
// speed. Engaged (a run, from its first command to its stop) it leaves the wall clock altogether and
// moves only when advanced: no wall-clock latency between the program's commands reaches the cell.
// Called under the simulated instrument's one lock.
class LockstepClock final : public SimClock {
public:
    explicit LockstepClock(double speed = 1.0)
        : speed_(speed > 0 ? std::min(speed, ScaledWallClock::kMaxSpeed) : 1.0) {}
    std::int64_t nowNs() const override {
        return engaged_ ? baseNs_ : freeNow(std::chrono::steady_clock::now());
    }
    double speed() const { return speed_; }
    // At the ceiling speed the program goes as fast as the machine does.
    bool asFastAsPossible() const { return speed_ >= ScaledWallClock::kMaxSpeed; }
    bool engaged() const { return engaged_; }
    void setSpeed(double speed) {
        if (!(speed > 0)) return;
        rebase();
        speed_ = std::min(speed, ScaledWallClock::kMaxSpeed);
    }
    void engage() {
        if (engaged_) return;
        baseNs_ = nowNs();
        engaged_ = true;
    }
    void release() {
        if (!engaged_) return;
        engaged_ = false;
        base_ = std::chrono::steady_clock::now();
    }
    // A pause of `ns`: the time is there at once; on its own the clock then stands until the wall
    // clock has caught up with it at this speed.
    void advance(std::int64_t ns) {
        if (ns <= 0) return;
        if (engaged_) {
            baseNs_ = std::min(baseNs_ + ns, ScaledWallClock::kCeilingNs);
            return;
        }
        rebase();
        baseNs_ = std::min(baseNs_ + ns, ScaledWallClock::kCeilingNs);
        base_ += std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(ns) / speed_));
    }

private:
    void rebase() {
        if (engaged_) return;
        const auto now = std::chrono::steady_clock::now();
        baseNs_ = freeNow(now);
        base_ = std::max(base_, now);
    }
    std::int64_t freeNow(std::chrono::steady_clock::time_point now) const {
        if (now <= base_) return baseNs_;
        const double scaled = static_cast<double>((now - base_).count()) * speed_;
        return scaled < static_cast<double>(ScaledWallClock::kCeilingNs - baseNs_)
                   ? baseNs_ + static_cast<std::int64_t>(scaled)
                   : ScaledWallClock::kCeilingNs;
    }
    std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    std::int64_t baseNs_ = 0;
    double speed_;
    bool engaged_ = false;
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
