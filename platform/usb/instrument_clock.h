#pragma once
// The time of an instrument that keeps time with the program instead of its own quartz: the simulated
// workstation. Its clock moves only as the program asks: each pause of the program is played by the
// instrument in full before the pause returns, and a run's ticks are pauses too, so the instrument
// lives through exactly the instrument time the program means, whatever the wall clock did meanwhile.
// A USB instrument has no such clock (Transport::instrumentClock() is null): it runs on its own and the
// program waits on the wall clock.
//
// Threads: every call is safe from any thread (the instrument serialises them with its transfers).

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace halvex::usb {

class Transport;

class InstrumentClock {
public:
    virtual ~InstrumentClock() = default;

    // The instrument's time in nanoseconds (monotonic).
    virtual std::int64_t nowNs() const = 0;
    // Instrument time per wall time the program paces itself to; 0 = as fast as the machine goes.
    virtual double speed() const = 0;
    // The program pauses for `ns` of instrument time: the instrument plays them (its run, or its cells
    // under what it applies) before this returns. It takes no wall time of its own; the caller paces.
    virtual void pass(std::int64_t ns) = 0;
    // Between engage and release (one run, from its first command to its stop) the instrument's time
    // moves only by pass and by a run played on demand; outside, it runs on at its speed by itself.
    virtual void engage() = 0;
    virtual void release() = 0;
    // The sample words the instrument has made in its present run (sent or still in its buffer), and
    // whether its programme is still playing.
    virtual std::uint64_t runWords() const = 0;
    virtual bool playing() const = 0;
    // A run the program does not act on before its end, at speed 0: each poll plays as far as its reply
    // holds, until the run has made `wordLimit` words in all (the room the program's ring has left).
    // 0 turns it off: the run then plays only what pass gives it.
    virtual void playOnDemand(std::uint64_t wordLimit) = 0;
};

// The wall time a pause of `ms` of instrument time takes at `speed` (0 = none).
inline std::chrono::microseconds pacedWallTime(int ms, double speed) {
    if (!(speed > 0) || ms <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000.0 / speed));
}

// A pause of the program in the instrument's time: `ms` of it played by an instrument that keeps time
// with the program (then the wall time its speed gives), or `ms` of wall time on one that does not.
void pauseOn(Transport& transport, int ms);

}  // namespace halvex::usb
