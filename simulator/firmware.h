#pragma once
// The simulated workstation's firmware: what the instrument's microcontroller does with each vendor
// request. It keeps the converters, relays and expansion boards, stores up to three waveform blocks,
// plays them on its timer, samples the analogue chain into its FIFO and answers the sampler's polls.
//
// Time: the firmware has no thread of its own. At every request it first catches up: it plays the
// program up to the clock's present instant, producing every sample whose instant has passed, exactly
// as a free-running instrument would have done in the meantime. Between requests nothing happens, so
// a test that moves a ManualClock sees the instrument in a fully determined state.
//
// The FIFO holds the instrument back: a timer period starts only while the FIFO is less than half full
// (and has room for a whole sampling instant), so the catch-up stops there and the time owed beyond the
// last period played is given up. The instrument's time stands still until the sampler has drained the
// FIFO below half, then the run goes on with its next period; the samples are those of a run the
// sampler kept up with, whatever the speed. No real instrument outruns its sampler at a sane speed; the
// simulator does at a high one, and without this (SimulatorConfig::fifoYields false) it overflows and
// ends the run with the buffer-full reply.
//
// Threads: none of its own, and no locking: the transport serialises every call.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "instrument/protocol.h"
#include "platform/usb/transport.h"
#include "simulator/analog_chain.h"
#include "simulator/sim_clock.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {

// The sample poll's marker replies and the reply that ends a run.
inline constexpr std::array<std::uint8_t, 5> kEndOfRunReply{'E', 'N', 'D', '\r', '\n'};
inline constexpr std::array<std::uint8_t, 6> kNoDataReply{0xBD, 0x55, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 6> kBufferFullReply{0xBD, 0xAA, 0, 0, 0, 0};
// The reply to every command that only acknowledges: the request code, then 0 for "done".
inline constexpr std::uint8_t kStatusDone = 0x00;
inline constexpr std::uint32_t kStatusReplyBytes = 2;
// Words one poll moves at most (a 2048-byte reply).
inline constexpr std::uint32_t kMaxPollWords = 1024;
inline constexpr int kChannelCount = 8;
// Timer periods one request plays at most; the rest follows at the next request, so that a clock that
// ran far ahead never holds the instrument (and the transport's lock) for long.
inline constexpr std::int64_t kPeriodsPerCatchUp = std::int64_t{1} << 21;

// One waveform block as the firmware reads it off the wire: the program's own block layout.
using ProgramBlock = protocol::WaveformBlock;

// The block in 24 bytes, or nothing when the length is not 24 or the pacing mode is not 1, 2 or 3.
std::optional<ProgramBlock> parseProgramBlock(std::span<const std::uint8_t> bytes);

// The timer period a timer word programs, in nanoseconds (rounded to the nearest): the low half counts
// up from its value to 65536 at 12 counts per microsecond of the prescaled clock, and the high half is
// the prescaler (0 = none).
std::int64_t timerPeriodNs(std::uint32_t timerWord);

// One channel converter of an eight-channel instrument.
struct ChannelConverter {
    std::int32_t level = 0;  // the 24-bit code of request 199, times 256
    bool on = false;         // sampled at each sampling instant
    bool active = true;      // follows the waveform; an inactive channel holds its own converter's level
    std::uint8_t range = 0;
};

class SimulatedFirmware {
public:
    SimulatedFirmware(const SimulatorConfig& config, std::unique_ptr<AnalogChain> chain,
                      std::shared_ptr<SimClock> clock);
    ~SimulatedFirmware();
    SimulatedFirmware(const SimulatedFirmware&) = delete;
    SimulatedFirmware& operator=(const SimulatedFirmware&) = delete;

    // One control transfer: the data bytes moved (the reply's length for device-to-host requests), or
    // nothing when the firmware stalls the request.
    std::optional<std::uint32_t> transfer(const usb::SetupBytes& setup, std::span<std::uint8_t> data);

    // Plays the program up to the clock's present instant (every transfer starts with this).
    void catchUp();

    // --- Keeping time with the program (a LockstepClock; nothing happens on another clock) -----------
    // The run's set-up begins: the clock leaves the wall clock (the speed and FIFO behaviour configured
    // for the next run take over here), until release.
    void engage();
    void release();
    bool engaged() const { return lockstep_ && lockstep_->engaged(); }
    bool keepsTime() const { return lockstep_ != nullptr; }
    // The FIFO of the next run yields to its sampler (SimulatorConfig::fifoYields).
    bool nextRunYields() const { return nextFifoYields_; }
    // A pause of the program: `ns` of instrument time, played before this returns. While engaged the
    // FIFO keeps every word of it (it grows rather than holding the instrument back: no time may be
    // given up while the program counts on it).
    void pass(std::int64_t ns);
    // Polls play on demand up to `wordLimit` words of the run in all (0: off); see poll.
    void playOnDemand(std::uint64_t wordLimit) { demandLimit_ = wordLimit; }
    bool onDemand() const { return demandLimit_ > 0 && engaged(); }
    // A poll would play something on demand now.
    bool demandCanPlay() const { return onDemand() && running_ && !paused_ && runWords_ < demandLimit_; }
    // Words made since the run started (sent or in the FIFO).
    std::uint64_t runWords() const { return runWords_; }
    // The pace the program keeps to: the clock's speed, 0 at the ceiling (as fast as possible); 1 on a
    // clock that is not a LockstepClock.
    double pace() const;

    // A new analogue chain (cell, noise, constants), clock speed and FIFO behaviour for the next run, so
    // that a run in progress keeps the instrument it began with. The chain goes in with the first block
    // of the next program (or at the next start), before that run's quiet time; the speed and the FIFO
    // behaviour at the start.
    void configureNextRun(std::unique_ptr<AnalogChain> chain, double speed, bool fifoYields);

    // The instrument's clock (nanoseconds since the instrument was made). It runs on while the FIFO holds
    // a run back; the run's own time is what it has played (instantsThisRun, the periods).
    std::int64_t instrumentTimeNs() const { return clock_->nowNs(); }

    // The state the requests left (read without catching up).
    std::uint32_t productId() const { return frontEnd_.productId; }
    const FrontEndState& frontEnd() const { return frontEnd_; }
    std::int32_t level() const { return level_; }
    const ChannelConverter& channel(int index) const { return channels_.at(static_cast<std::size_t>(index)); }
    std::uint16_t auxLevel() const { return auxLevel_; }
    bool auxSwitchOn() const { return auxSwitchOn_; }
    // The stirrer of models 13 and 15 turns.
    bool stirring() const { return stirring_; }
    // The auxiliary converter's output (V) with the true reference: the rotator's drive, and the high
    // voltage supply's control input (HV = volts x 1000 / 3.93).
    double auxiliaryVolts() const;
    bool boosterCellConnected() const { return boosterCellConnected_; }
    bool running() const { return running_; }
    bool paused() const { return paused_; }
    std::size_t blockCount() const { return blocks_.size(); }
    std::size_t fifoFill() const { return fifoCount_; }
    // Sampling instants stored in the FIFO since the run started.
    std::uint64_t instantsThisRun() const { return instants_; }
    // The last 16 characters written to the instrument's display.
    std::string displayText() const { return display_; }

private:
    enum class Terminal : std::uint8_t { None, End, BufferFull };

    struct Block {
        ProgramBlock wire;
        std::int64_t periodNs = 0;
        int endlessPhase = -1;  // 0 or 1 when that phase lasts until the run is stopped
    };

    // Where playback stands: block, repeat of the block, point, phase (0 = A, 1 = B), periods done.
    struct Cursor {
        std::size_t block = 0;
        std::uint32_t repeat = 0;
        std::uint32_t point = 0;
        int phase = 0;
        std::uint32_t period = 0;
        bool entered = false;
        std::int32_t sign = 1;
    };

    std::optional<std::uint32_t> vendorRequest(const usb::SetupBytes& setup, std::span<std::uint8_t> data);
    std::optional<std::uint32_t> receiveBlock(std::span<const std::uint8_t> data);
    std::optional<std::uint32_t> poll(std::span<std::uint8_t> data);
    std::uint32_t readWords(std::span<std::uint8_t> data, std::uint32_t words);
    void startRun();
    void stopRun(Terminal terminal);
    void takeNextChain();
    void expansionWrite(std::uint8_t select, std::uint8_t data);
    void pulseBoardWrite(std::uint8_t data);
    void rangeBoardWrite(std::uint8_t data);
    void rangeBoardStrobe();
    void updateExtRange();

    // The cells under the present converters and relays for `seconds` without a sampling instant.
    void holdCells(double seconds);
    // False when it stopped at its budget of periods with time still owed.
    bool play();
    void playDemanded(std::size_t words);
    // Room for `words` more in the FIFO, making it larger when it must (engaged only).
    void growFifo(std::size_t words);
    bool settle();
    void completePhase(const Block& block);
    std::int64_t playPeriods(const Block& block, std::int64_t periods, bool endless, bool* overflow);
    std::int64_t playSingle(const Block& block, std::int64_t periods, bool endless, bool* overflow);
    std::int64_t playChannels(const Block& block, std::int64_t periods, bool endless, bool* overflow);
    void push(std::uint16_t word) {
        fifo_[fifoTail_] = word;
        if (++fifoTail_ == fifo_.size()) fifoTail_ = 0;
        ++fifoCount_;
        ++runWords_;
    }
    std::size_t fifoRoom() const { return fifo_.size() - fifoCount_; }
    void clearFifo() { fifoHead_ = fifoTail_ = fifoCount_ = 0; }

    SimulatorConfig config_;
    std::unique_ptr<AnalogChain> chain_;
    std::unique_ptr<AnalogChain> nextChain_;
    double nextSpeed_ = 0;  // 0 = unchanged
    bool fifoYields_ = true;
    bool nextFifoYields_ = true;
    std::shared_ptr<SimClock> clock_;
    LockstepClock* lockstep_ = nullptr;  // clock_ when it is one
    std::uint64_t demandLimit_ = 0;
    std::uint64_t runWords_ = 0;
    bool eightChannel_ = false;
    bool hasPulseBoard_ = false;
    bool hasRangeBoard_ = false;

    // Converters, relays and boards.
    FrontEndState frontEnd_;
    std::int32_t level_ = 0;
    std::array<ChannelConverter, kChannelCount> channels_{};
    std::uint16_t auxLevel_ = 0;
    bool auxSwitchOn_ = false;
    bool stirring_ = false;
    bool boosterCellConnected_ = false;
    std::uint8_t rangeBoardGroupA_ = 0;  // the pending coil of each relay group, 0 = none
    std::uint8_t rangeBoardGroupB_ = 0;
    bool extHighBank_ = false;
    bool extOddRange_ = false;
    std::uint8_t extDecade_ = 0;
    std::string display_;

    // The program and its playback.
    std::vector<Block> blocks_;
    bool programPlayed_ = false;  // a run started since the blocks came: the next block begins a new program
    bool running_ = false;
    bool paused_ = false;
    Terminal terminal_ = Terminal::None;
    Cursor cursor_;
    std::int64_t clockNs_ = 0;    // the clock's reading at the last catch-up
    std::int64_t programNs_ = 0;  // program time owed: run time since the start, pauses excluded
    std::int64_t playedNs_ = 0;   // program time played: the end of the last period played
    std::uint64_t instants_ = 0;

    // The FIFO of sample words.
    std::vector<std::uint16_t> fifo_;
    std::size_t fifoHead_ = 0, fifoTail_ = 0, fifoCount_ = 0;
    std::size_t yieldFill_ = 0;  // half the FIFO: no period starts at this fill or above (when yielding)
};

}  // namespace halvex::sim
