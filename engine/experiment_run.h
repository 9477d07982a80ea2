#pragma once
// ExperimentRun: one run of a technique, without any window. It sends the programme it is given, walks
// the run phases (quiet time at the initial potential, running, final hold) on a clock it is given,
// drains the sample ring every 100 ms through the technique's acquisition, switches ranges (itself, or
// when told), and ends every run through one signal that says how it ended.
//
//   start(request) ── range, waveform blocks, initial potential, cell ── quiet time ── start1: StartEXP
//     ── running: tick every 100 ms ── the instrument's end reply (endprocess) ── final hold ── stop
//   every way out ── runEnded(Finished | Stopped | Refused | InstrumentLost | BufferFull)
//
// The technique window reads its controls into a RunRequest and shows what this object emits; the
// headless runner and the script runner wait for the same runEnded. The object binds the instrument's
// end-of-run and buffer-full events once, for its lifetime.
//
// Clock: instrument time in milliseconds. A USB instrument runs on the wall clock. An instrument that
// keeps time with the program (usb::InstrumentClock: the simulated one) is engaged from the run's first
// command to its stop, and every pause of the run is instrument time played by it: the 20 ms and settle
// pauses, each second of the quiet time and the hold, and each tick while running (the instrument plays
// up to the tick's instant, the tick waits until the sampler has stored all of it, then acts). So the
// cell lives through the same instrument time at every speed and a run gives the same values, and the
// run paces itself to the instrument's speed in wall time (as fast as it goes at speed 0). At speed 0 a
// run that does not act on the instrument before its end (no auto-ranging, no current control) lets the
// sampler's polls play it as fast as they drain it, up to what the ring has room for.
//
// Threads: user-interface thread only (its timers run in that thread's event loop). The sampler writes
// the ring; the run reads it through the published sample count.
//
// Ownership: owned by the technique window (or the headless runner); refers to the instrument component
// and the advanced options, which outlive it.

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/acquisition.h"
#include "engine/channel_mode.h"
#include "engine/galvanostat.h"
#include "engine/range_control.h"
#include "engine/run_journal.h"
#include "engine/sweep.h"
#include "instrument/protocol.h"
#include "platform/usb/instrument_clock.h"

namespace halvex {

class TOptionModel;
class Tuqor;

// How a run ended.
enum class RunEnd : std::uint8_t {
    Finished,        // the programme played to its end (and the final hold, when there was one)
    Stopped,         // stopped by the user (or a caller's timeout)
    Refused,         // refused before anything was sent (parameters, a programme the instrument cannot hold)
    InstrumentLost,  // the instrument went away during the run
    BufferFull,      // the instrument's buffer overflowed: it stopped sampling
};
const char* runEndName(RunEnd end);

// The programme a run sends, as one value: its waveform blocks in order, and where each sample lies in
// it (for the reconstructed potential).
struct WaveformProgramme {
    std::vector<protocol::WaveformBlock> blocks;
    SweepGeometry geometry;
    std::int64_t points = 0;  // programme points the instrument plays (all repeats)
    // Samples the instrument sends, when the programme says so itself (the step techniques; 0: from the
    // geometry, or open-ended).
    std::int64_t samples = 0;
    // Set when the instrument cannot hold the programme: the message that says why. Nothing is sent.
    std::string refusal;
};

// The sweep programme as it goes out (SetEXP's fields): first, middle (repeated middleRepeats times) and
// last segment as segmentsToSend decides, or the refusal of a segment too long for the instrument.
WaveformProgramme sweepProgramme(const SweepProgram& program, int segments, std::uint8_t pacingMode,
                                 std::int32_t middleRepeats, std::int32_t codesPerMV, std::int64_t times);

// SetEXP on plain values: the sweep programme of `sweep` with the options' pacing, written into the
// instrument component's waveform fields (startCode ... segTimerWord) and returned as the programme
// the run sends.
WaveformProgramme programSweep(Tuqor& uqor, const TOptionModel& options, const SweepParameters& sweep,
                               int segments);

// How a potential-step technique starts: the instrument plays the whole programme by itself from the
// moment it is started, with no quiet time and no hold, so the order of the commands before the start
// is all there is to it.
//   range, [StopEXP], 20 ms, [initial potential, channels], blocks, cell [, booster cell], [high voltage],
//   settle, initchannel, StartEXP [, booster cell], ticks every tickMs
// How a current-controlled technique starts on the step programme: its output preset, the setpoint
// commands when the start sends them itself, and the galvanostatic mode after the start.
//   chronopotentiometry, E~t: [StopEXP], 20 ms, preset, blocks, [high voltage], settle, initchannel,
//     StartEXP, booster galvanostatic, cell [, booster cell] [, open circuit]
//   charge-discharge: [StopEXP], 20 ms, setpoint, shunt, booster on, blocks, cell, booster cell, preset,
//     booster galvanostatic, initchannel, StartEXP
//   emulated: [StopEXP], 20 ms, blocks, cell [, booster cell], [high voltage], settle, initchannel,
//     StartEXP, booster galvanostatic (the control loop follows)
struct CurrentStart {
    enum class Kind : std::uint8_t { Chrono, ChargeDischarge, Emulated };
    Kind kind = Kind::Chrono;
    double presetVolts = 0;  // setDAC before the programme: its own first level
    // Sent at the start (the charge-discharge curve; a start without a window that sent it already).
    std::optional<CurrentSetpoint> setpoint;
    // The potential range the window's limits choose (booster and external-unit models).
    std::optional<std::uint8_t> potentialRange;
    bool openCircuit = false;  // E~t: the booster's open circuit after the cell
    bool shunt1A = false;      // charge-discharge: the booster's 1 A shunt (else 10 mA)
};

struct StepStart {
    enum class Range : std::uint8_t {
        Apply,   // the settling is reset and the range applied; the instrument hears of it only when the
                 // hardware range differs from the one last sent (chronoamperometry)
        Resend,  // the hardware range is forgotten first, so it is always sent (the I~t curve)
        Keep,    // the range in force stays and nothing is sent (the tripotential steps)
    };
    Range range = Range::Apply;
    bool initialPotential = true;  // setDAC (and each channel's DAC) before the blocks
    // Models 9, 10, 16, 17 switch the booster's cell in: with the cell (only on the cell), after the
    // start (dummy or cell), or not at all.
    enum class CellPower : std::uint8_t { WithCell, AfterStart, None };
    CellPower cellPower = CellPower::WithCell;
    bool highVoltage = true;  // the separation voltage on "Auto"
    int settleMs = 500;       // between the cell and the start
    int tickMs = 50;          // the run's clock
    // A current-controlled start (absent: the potential steps).
    std::optional<CurrentStart> current;
};

// Everything a start needs.
struct RunRequest {
    WaveformProgramme programme;
    int rangeIndex = 0;            // range list index chosen at start
    double initialVolts = 0;       // applied before the run (and held through the quiet time)
    bool dummy = true;             // run on the internal dummy cell
    int quietSeconds = 0;          // VStartTime
    int holdSeconds = 0;           // VEndTime
    bool finalHold = false;        // the programme's end starts a final hold (VEndTime does not read "0")
    bool absoluteCurrent = false;  // the Tafel code: |I|
    std::int64_t phaseOrigin = 0;  // refine mode's step origin
    // Eight-channel models: the channels that follow the waveform get the initial potential too.
    std::array<ChannelMode, 8> channels{ChannelMode::On};
    // The high-voltage set-up is on "Auto": a run on the cell raises the separation voltage.
    bool highVoltageAuto = false;
    double highVoltageVolts = 0;
    // A potential-step start (absent for the sweeps and their quiet time and hold).
    std::optional<StepStart> step;
};

// What a stop does besides stopping: read at every stop, so the window keeps it current.
struct StopSettings {
    bool cellOff = true;           // BCelloff
    bool highVoltageAuto = false;  // zero the separation voltage
    bool boosterOff = false;       // the charge-discharge curve: the booster off after the stop
};

// Progress of a run, announced every tick.
struct RunProgress {
    std::uint8_t phase = 0;
    int quietPassed = 0, holdPassed = 0;
    int segment = 0;  // 1-based, 0 before the first sample
    std::int64_t samples = 0;
    std::int64_t expectedSamples = 0;
    std::int64_t elapsedMs = 0;  // instrument time since the start
};

class ExperimentRun : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>;  // instrument time, ms, monotonic
    static Clock wallClock();

    // `acquisition`: the technique family's (empty: the sweeps', on one electrode or eight channels).
    ExperimentRun(Tuqor& uqor, std::uint16_t model, TOptionModel& options, QObject* parent = nullptr,
                  std::unique_ptr<Acquisition> acquisition = nullptr);
    ~ExperimentRun() override;

    void setClock(Clock clock);
    // Another technique family's acquisition (the default follows the model: sweeps on one electrode,
    // or the eight-channel one).
    void setAcquisition(std::unique_ptr<Acquisition> acquisition);

    // Starts a run: refuses a programme the instrument cannot hold (message, nothing sent, Refused), else
    // selects the range, sends the blocks, applies the initial potential and the cell, and enters the
    // quiet time (or starts acquisition at once without one). True when the run started.
    bool start(const RunRequest& request);
    // A start refused before anything was sent (the caller found its parameters wrong): Refused.
    void refuse();
    // The stop sequence (StopClick): the samples since the last tick are kept, the instrument stops, the
    // cell goes off when StopSettings say so, and the run ends with `end`.
    void stop(RunEnd end = RunEnd::Stopped);
    // The instrument's end reply: the final hold, or the stop when there is none. Outside the running
    // phase it belongs to a run that is over, and does nothing.
    void endprocess();
    // The buffer-full reply: the instrument stopped sampling; the run ends with what it has.
    void overflow();
    // Ends the quiet time and starts acquisition.
    void start1();
    // One tick of the run clock: quiet time, acquisition, final hold.
    void tick();
    // The rebuilt curves (loaddatatochart) into `seriesCount` target series.
    std::vector<Curve> rebuild(int seriesCount);
    // Forgets the samples of an earlier run: the next samples are numbered from 1 again.
    void resetSamples();
    // Filter1 and the channel filters from the options' filter depth (on above depth 4).
    void setFilterDepth(std::int64_t depth);
    // The eight-channel curves' layout from the channels in use.
    void setChannels(const std::array<bool, 8>& inUse);
    // The multi-channel start (initchannel): every channel off and following the waveform, then the
    // channels in use on ("DC" ones held at their own potential), the layout set; with none on it says
    // "Can not Start, at least 1 channel must be turned on." and the run goes on.
    void initChannels(const std::array<ChannelMode, 8>& modes, const std::array<double, 8>& dcVolts);

    RangeControl& range() { return range_; }
    Acquisition& acquisition() { return *acquisition_; }
    TOptionModel& options() { return options_; }
    std::uint16_t model() const { return model_; }
    bool multiChannel() const { return model_ == 8 || model_ == 14; }
    bool running() const { return runPhase != 0; }
    RunProgress progress() const;
    // The run's clock (instrument time, ms).
    std::int64_t nowMs() const { return now(); }

    // Run at start1 to prepare the channels (the host's initchannel); empty: the channels the request
    // named, at 0 V for "DC" ones.
    std::function<void()> channelInit;
    // How the run paces its waits between commands (20 ms before the blocks) on an instrument that runs
    // on its own clock; tests record instead. (On one that keeps time with the program a pause is played
    // by the instrument instead.)
    std::function<void(int milliseconds)> wait;
    // A pause of the run: `ms` of instrument time (see Clock).
    void pause(int ms);
    // The instrument keeps time with the program (and this run has engaged it).
    bool keepsTime() const { return lock_ != nullptr; }
    // On an instrument that keeps time with the program: `act` every `periodMs` of instrument time from
    // now, in step with the run's ticks (so it happens at the same instrument instants at every speed),
    // until the run ends; false on any other instrument, whose caller times it on its own timer.
    bool everyInstrumentMs(int periodMs, std::function<void()> act);

    StopSettings stopSettings;
    // Where the run's samples are journalled as they come (no folder: not at all). The journal stays
    // on disk after the run; the host removes it once the run's data file is saved (journal().remove()).
    // A start tries the folder (after `preparing`, before anything is sent); a folder that takes no
    // journal, or a journal write that fails later, raises journalFailed once and the run goes on
    // without it.
    JournalSetup journalSetup;
    RunJournal& journal() { return journal_; }
    // Where each sample lies in the programme (set by start, and by the window's SetEXP).
    SweepGeometry geometry;
    // The eight-channel models end the final hold only when the seconds equal the hold time.
    bool holdEndsOnlyAtEquality = false;

    // The run state (fields the experiment window has always had).
    std::uint8_t runPhase = 0;  // 0 quiet time (or idle), 1 running, 2 final hold
    int quietPassed = 0, holdPassed = 0;
    int quietSeconds = 0, holdSeconds = 0;
    bool finalHold = false;  // the programme's end starts the final hold (the window keeps it current)
    bool absoluteCurrent = false;
    std::int64_t phaseOrigin = 0;
    std::int32_t lastSampleIndex = 0;  // low 32 bits of the last sample taken
    std::int64_t startTimeMs = 0;
    QTimer timer;  // Timer1: 20 ms polls of the clock in the quiet time and the hold, 100 ms running

Q_SIGNALS:
    void phaseChanged(int phase);
    // Whole seconds of the quiet time (Passedtime) and of the final hold (Passedtimef).
    void quietTimePassed(int seconds);
    void holdTimePassed(int seconds);
    void ticked(const halvex::TickResult& result);
    void progressed(const halvex::RunProgress& progress);
    // A start past its refusals: the range is selected and nothing else sent yet (a window lays out
    // its live chart for the range now).
    void preparing();
    // The start went through: the programme is on the instrument and the phases run.
    void runStarted();
    void runEnded(halvex::RunEnd end);
    // The run is not (or no longer) journalled, with the reason naming the folder or the file: at the
    // start when the folder takes no journal, or at the write that failed. At most once a run.
    void journalFailed(const QString& message);
    // Raw current samples reached the converter's limits: the curve is clipped there and the range is
    // too small for the current. Said once a run, at the first tick that meets one; the message names
    // the range. The journal gets the same line.
    void overloaded(const QString& message);

private:
    void enterPhase(std::uint8_t phase);
    bool startSteps(const RunRequest& request);
    void startCurrent(const RunRequest& request);
    std::int64_t expectedSamples() const;
    // Takes the samples published since the last tick: at most Acquisition::kMaxSamplesPerTick of them,
    // or all of them when the run ends (`everything`).
    void acquire(bool everything = false);
    void phaseClock();
    // False (with the message, and the run refused) when the calibration gives the selected range no
    // usable gain.
    bool currentsMeasurable(int rangeIndex);
    // The new samples into the journal (opened with the first of them).
    void journalTick();
    // At a start: whether the journal folder takes a journal (journalFailed when not).
    void checkJournalFolder();
    void journalStopped(const QString& message);
    // After a tick: the first samples at the converter's limits are said (overloaded).
    void checkOverload();
    std::int64_t now() const { return lock_ ? lock_->nowNs() / 1'000'000 : clock_(); }
    // Keeping time with the instrument.
    void engage();
    void release();
    void lockstepRunning();
    bool delivered() const;
    // The timer's interval that paces instrument time `ms` to the instrument's speed.
    int pacedInterval(int ms) const;

    struct InstrumentTimer {
        int periodMs;
        std::int64_t nextMs;
        std::function<void()> act;
    };
    usb::InstrumentClock* lock_ = nullptr;
    std::vector<InstrumentTimer> instrumentTimers_;
    bool tickOwed_ = false;       // the instrument has played up to a tick the run has not taken yet
    bool onDemand_ = false;       // the sampler's polls play the run
    bool wantsDemand_ = false;    // ... once a range switch has settled
    bool actsDuringRun_ = false;  // the run may command the instrument before the end (auto-ranging, current)
    std::int64_t nextTickMs_ = 0;
    std::int64_t paceOriginMs_ = 0;
    std::chrono::steady_clock::time_point paceOriginWall_{};

    Tuqor& uqor_;
    std::uint16_t model_;
    TOptionModel& options_;
    Clock clock_;
    RangeControl range_;
    std::unique_ptr<Acquisition> acquisition_;
    std::array<ChannelMode, 8> requestChannels_{ChannelMode::On};
    std::int64_t samplesProcessed_ = 0;
    std::int64_t phaseStartMs_ = 0;
    int lastSegment_ = 0;
    bool ending_ = false;
    int tickMs_ = 100;
    std::string runInstrument_;  // the path of the instrument the run started on
    std::int64_t programmeSamples_ = 0;
    bool stepRun_ = false;  // the run was started with a step programme
    RunJournal journal_;
    bool journalFailed_ = false;  // a journal that failed once is not tried again in this run
    bool overloadSaid_ = false;   // this run's overload was announced
};

}  // namespace halvex

// The end of a run travels in signals and spies.
Q_DECLARE_METATYPE(halvex::RunEnd)
