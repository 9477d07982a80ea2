#include "engine/experiment_run.h"

#include <QDateTime>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "engine/current_ranges.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/services/messages.h"

namespace halvex {

namespace {

// The instrument's events keep the run that bound them: a run going away after its successor bound
// them must not unbind the successor.
struct EndOfRunBinding {
    ExperimentRun* run;
    void operator()() const { run->endprocess(); }
};
struct OverflowBinding {
    ExperimentRun* run;
    void operator()() const { run->overflow(); }
};

// The run clock polls instrument time this often in the quiet time and the final hold, so a fast
// simulated instrument's seconds pass at its own pace; while running the ring is drained every 100 ms.
constexpr int kPhasePollMs = 20;
constexpr int kAcquisitionTickMs = 100;

}  // namespace

const char* runEndName(RunEnd end) {
    switch (end) {
        case RunEnd::Finished:
            return "finished";
        case RunEnd::Stopped:
            return "stopped";
        case RunEnd::Refused:
            return "refused";
        case RunEnd::InstrumentLost:
            return "instrument lost";
        case RunEnd::BufferFull:
            return "buffer full";
    }
    return "?";
}

WaveformProgramme sweepProgramme(const SweepProgram& p, int segments, std::uint8_t pacingMode,
                                 std::int32_t middleRepeats, std::int32_t codesPerMV, std::int64_t times) {
    WaveformProgramme out;
    out.geometry.segPoints = p.segPoints;
    out.geometry.segStart = p.segStart;
    out.geometry.segStepA = p.segStepA;
    out.geometry.segStepB = p.segStepB;
    out.geometry.segments = segments;
    out.geometry.codesPerMV = codesPerMV != 0 ? codesPerMV : 1;
    out.geometry.times = times;
    const SegmentsToSend plan = segmentsToSend(p, segments);
    if (plan.tooLong >= 0) {
        static constexpr const char* kNames[] = {"first", "middle", "last"};
        const auto i = static_cast<std::size_t>(plan.tooLong);
        out.refusal = "The " + std::string(kNames[i]) + " segment of this sweep needs " +
                      std::to_string(p.segPoints[i]) + " points; the instrument holds at most " +
                      std::to_string(kMaxSegmentPoints) +
                      " points a segment. Raise the scan rate or narrow the potential window.";
        return out;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!plan.send[i]) continue;
        const std::int32_t repeat = i == 1 ? middleRepeats : 1;
        protocol::WaveformBlock block;
        block.mode = pacingMode;
        block.start = p.segStart[i];
        block.stepA = p.segStepA[i];
        block.stepB = p.segStepB[i];
        block.countA = static_cast<std::uint16_t>(p.segCountA[i]);
        block.countB = static_cast<std::uint16_t>(p.segCountB[i]);
        block.timerWord = p.segTimerWord[i];
        block.cycles = static_cast<std::uint16_t>(p.segPoints[i] & 0xFFFF);
        block.repeat = static_cast<std::uint8_t>(std::clamp(repeat, 0, 255));
        out.blocks.push_back(block);
        out.points += p.segPoints[i] * std::max(repeat, 0);
    }
    return out;
}

WaveformProgramme programSweep(Tuqor& uqor, const TOptionModel& o, const SweepParameters& sweep,
                               int segments) {
    SweepPacing pacing;
    pacing.pointInterval = o.pointInterval();
    pacing.stepMultiplier = o.stepMultiplier();
    pacing.step1 = o.value(OptionControl::Step1);
    pacing.step2 = o.value(OptionControl::Step2);
    pacing.times1 = o.value(OptionControl::Times1);
    pacing.times2 = o.value(OptionControl::Times2);
    pacing.timerWord = o.tunit();
    pacing.codesPerMV = uqor.codesPerMV;
    const SweepProgram p = computeSweep(sweep, pacing);
    uqor.startCode = p.startCode;
    uqor.stepA = p.stepA;
    uqor.stepB = p.stepB;
    uqor.countA = p.countA;
    uqor.countB = p.countB;
    uqor.segPoints = p.segPoints;
    uqor.segStart = p.segStart;
    uqor.segStepA = p.segStepA;
    uqor.segStepB = p.segStepB;
    uqor.segCountA = p.segCountA;
    uqor.segCountB = p.segCountB;
    uqor.segTimerWord = p.segTimerWord;
    return sweepProgramme(p, segments, o.pacingMode(), sweep.middleRepeats, uqor.codesPerMV,
                          o.value(OptionControl::Times));
}

ExperimentRun::Clock ExperimentRun::wallClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

ExperimentRun::ExperimentRun(Tuqor& uqor, std::uint16_t model, TOptionModel& options, QObject* parent,
                             std::unique_ptr<Acquisition> acquisition)
    : QObject(parent),
      uqor_(uqor),
      model_(model),
      options_(options),
      clock_(wallClock()),
      range_(uqor, model, this) {
    if (acquisition)
        acquisition_ = std::move(acquisition);
    else if (multiChannel())
        acquisition_ = std::make_unique<MultiChannelAcquisition>();
    else
        acquisition_ = std::make_unique<SweepAcquisition>();
    holdEndsOnlyAtEquality = multiChannel();
    wait = [this](int ms) { usb::pauseOn(uqor_.transport(), ms); };
    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &ExperimentRun::tick);
    uqor_.OnEndEXP = EndOfRunBinding{this};
    uqor_.OnOverFlow = OverflowBinding{this};
}

ExperimentRun::~ExperimentRun() {
    release();
    if (const auto* b = uqor_.OnEndEXP.target<EndOfRunBinding>(); b && b->run == this) uqor_.OnEndEXP = {};
    if (const auto* b = uqor_.OnOverFlow.target<OverflowBinding>(); b && b->run == this)
        uqor_.OnOverFlow = {};
}

void ExperimentRun::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : wallClock();
    range_.setClock(clock_);
}

void ExperimentRun::setAcquisition(std::unique_ptr<Acquisition> acquisition) {
    if (acquisition) acquisition_ = std::move(acquisition);
}

void ExperimentRun::enterPhase(std::uint8_t phase) {
    runPhase = phase;
    phaseStartMs_ = now();
    Q_EMIT phaseChanged(phase);
}

bool ExperimentRun::start(const RunRequest& r) {
    if (!r.programme.refusal.empty()) {
        showMessage(r.programme.refusal);
        refuse();
        return false;
    }
    programmeSamples_ = r.programme.samples;
    // The instrument the run is measured on: another one in its place (the auto link's simulated
    // instrument, taken when the USB instrument is pulled out) loses the run as the unplug does.
    runInstrument_ = uqor_.openedPath();
    stepRun_ = r.step.has_value();
    if (stepRun_) return startSteps(r);
    tickMs_ = kAcquisitionTickMs;
    actsDuringRun_ = options_.checked(OptionControl::Autorange);
    engage();
    geometry = r.programme.geometry;
    quietSeconds = r.quietSeconds;
    holdSeconds = r.holdSeconds;
    finalHold = r.finalHold;
    absoluteCurrent = r.absoluteCurrent;
    phaseOrigin = r.phaseOrigin;
    requestChannels_ = r.channels;
    ending_ = false;
    range_.beginRun(r.rangeIndex);
    resetSamples();
    range_.selectIndex(r.rangeIndex);
    if (!currentsMeasurable(r.rangeIndex)) return false;
    Q_EMIT preparing();
    checkJournalFolder();

    // A run still going on the instrument would take the new programme as its own.
    if (uqor_.running) uqor_.StopEXP();
    pause(20);
    for (const protocol::WaveformBlock& b : r.programme.blocks)
        uqor_.Pulse(b.mode, b.start, b.stepA, b.stepB, b.countA, b.countB, b.timerWord, b.cycles, b.repeat);

    uqor_.setDAC(r.initialVolts);
    if (multiChannel()) {
        for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) {
            if (r.channels[ch] != ChannelMode::On) continue;
            uqor_.setchannelDAC(ch, r.initialVolts);
            uqor_.SetChannelInActive(ch);
        }
    }
    if (r.dummy) {
        uqor_.settodummy();
    } else {
        uqor_.settocell();
        if (r.highVoltageAuto) {
            // The separation supply starts from zero before it is raised to its set voltage.
            uqor_.setDAC12A(0);
            uqor_.setDAC12A(0);
            pause(20);
            uqor_.USBCMD(195);
            const double level = r.highVoltageVolts * uqor_.hvScale / 1000;
            uqor_.setDAC12A(level);
            uqor_.setDAC12A(level);
        }
    }
    if (model_ == 9 || model_ == 10 || model_ == 16 || model_ == 17) uqor_.PWRCellOn(0);

    Q_EMIT runStarted();
    // The quiet time at the initial potential, or acquisition at once without one.
    quietPassed = holdPassed = 0;
    startTimeMs = now();
    enterPhase(0);
    Q_EMIT quietTimePassed(0);
    Q_EMIT holdTimePassed(0);
    if (quietSeconds == 0) {
        start1();
    } else {
        timer.setInterval(lock_ ? pacedInterval(1000) : kPhasePollMs);
        timer.start();
    }
    return true;
}

bool ExperimentRun::startSteps(const RunRequest& r) {
    const StepStart& step = *r.step;
    geometry = r.programme.geometry;
    quietSeconds = holdSeconds = 0;
    finalHold = false;
    absoluteCurrent = r.absoluteCurrent;
    phaseOrigin = 0;
    requestChannels_ = r.channels;
    ending_ = false;
    tickMs_ = std::max(step.tickMs, 1);
    actsDuringRun_ = options_.checked(OptionControl::Autorange) || step.current.has_value();
    engage();
    switch (step.range) {
        case StepStart::Range::Apply:
            range_.settling.state = 0;
            range_.startRangeIndex = static_cast<std::uint8_t>(std::max(0, r.rangeIndex));
            range_.selectIndex(r.rangeIndex);
            break;
        case StepStart::Range::Resend:
            range_.beginRun(r.rangeIndex);
            range_.selectIndex(r.rangeIndex);
            break;
        case StepStart::Range::Keep:
            break;
    }
    // (The range in force of the tripotential steps was chosen, and its gain set, before this start.)
    if (step.range != StepStart::Range::Keep && !currentsMeasurable(r.rangeIndex)) return false;
    resetSamples();
    Q_EMIT preparing();
    checkJournalFolder();

    if (step.current) {
        startCurrent(r);
        return true;
    }
    uqor_.StopEXP();
    pause(20);
    if (step.initialPotential) {
        uqor_.setDAC(r.initialVolts);
        if (multiChannel()) {
            for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) {
                if (r.channels[ch] != ChannelMode::On) continue;
                uqor_.setchannelDAC(ch, r.initialVolts);
                uqor_.SetChannelInActive(ch);
            }
        }
    }
    for (const protocol::WaveformBlock& b : r.programme.blocks)
        uqor_.Pulse(b.mode, b.start, b.stepA, b.stepB, b.countA, b.countB, b.timerWord, b.cycles, b.repeat);
    const bool booster = model_ == 9 || model_ == 10 || model_ == 16 || model_ == 17;
    if (r.dummy) {
        uqor_.settodummy();
    } else {
        uqor_.settocell();
        if (booster && step.cellPower == StepStart::CellPower::WithCell) uqor_.PWRCellOn(0);
        if (step.highVoltage && r.highVoltageAuto) {
            uqor_.setDAC12A(0);
            uqor_.setDAC12A(0);
            pause(20);
            uqor_.USBCMD(195);
            const double level = r.highVoltageVolts * uqor_.hvScale / 1000;
            uqor_.setDAC12A(level);
            uqor_.setDAC12A(level);
        }
    }
    pause(step.settleMs);

    Q_EMIT runStarted();
    quietPassed = holdPassed = 0;
    start1();
    if (booster && step.cellPower == StepStart::CellPower::AfterStart) uqor_.PWRCellOn(0);
    startTimeMs = now();
    return true;
}

void ExperimentRun::startCurrent(const RunRequest& r) {
    const StepStart& step = *r.step;
    const CurrentStart& current = *step.current;
    const bool booster = model_ == 9 || model_ == 10 || model_ == 16 || model_ == 17;
    const auto sendBlocks = [&] {
        for (const protocol::WaveformBlock& b : r.programme.blocks)
            uqor_.Pulse(b.mode, b.start, b.stepA, b.stepB, b.countA, b.countB, b.timerWord, b.cycles,
                        b.repeat);
    };
    const auto setpoint = [&] {
        if (current.setpoint) applyCurrentSetpoint(uqor_, *current.setpoint);
        if (current.potentialRange) uqor_.setcurrentrange(*current.potentialRange);
    };
    const auto highVoltage = [&] {
        if (r.dummy || !step.highVoltage || !r.highVoltageAuto) return;
        uqor_.setDAC12A(0);
        uqor_.setDAC12A(0);
        pause(20);
        uqor_.USBCMD(195);
        const double level = r.highVoltageVolts * uqor_.hvScale / 1000;
        uqor_.setDAC12A(level);
        uqor_.setDAC12A(level);
    };
    const auto cell = [&](bool boosterCell) {
        if (r.dummy) {
            uqor_.settodummy();
            return;
        }
        uqor_.settocell();
        if (boosterCell) uqor_.PWRCellOn(0);
    };
    uqor_.StopEXP();
    pause(20);
    if (current.kind == CurrentStart::Kind::ChargeDischarge) {
        setpoint();
        if (current.shunt1A)
            uqor_.PWRsetto1A(0);
        else
            uqor_.PWRsetto10mA(0);
        uqor_.PWREXOn(0);
        sendBlocks();
        // The booster's cell relay is switched in on every model here.
        cell(true);
        uqor_.setDAC(current.presetVolts);
        uqor_.PWRGALmode(0);
        Q_EMIT runStarted();
        quietPassed = holdPassed = 0;
        start1();
        startTimeMs = now();
        return;
    }
    setpoint();
    if (current.kind == CurrentStart::Kind::Chrono) uqor_.setDAC(current.presetVolts);
    sendBlocks();
    if (current.kind == CurrentStart::Kind::Emulated) {
        cell(booster);
        highVoltage();
    } else {
        highVoltage();
    }
    pause(step.settleMs);
    Q_EMIT runStarted();
    quietPassed = holdPassed = 0;
    start1();
    uqor_.PWRGALmode(0);
    if (current.kind == CurrentStart::Kind::Chrono) {
        cell(booster);
        if (current.openCircuit) uqor_.PWROpenCircuit(0);
    }
    startTimeMs = now();
}

void ExperimentRun::refuse() {
    release();
    Q_EMIT runEnded(RunEnd::Refused);
}

bool ExperimentRun::currentsMeasurable(int rangeIndex) {
    // A zero or missing range resistor in the calibration makes every current of the run zero or not a
    // number: a run of nothing, refused before the programme goes out. (The eight-channel boards have
    // their own gains, checked channel by channel in their conversion.)
    if (multiChannel()) return true;
    const CurrentConversion c = CurrentConversion::of(uqor_, model_);
    if (std::isfinite(c.scale) && c.scale != 0 && std::isfinite(c.offset)) return true;
    const std::vector<std::string> labels = rangeLabels(model_);
    const std::string label = rangeIndex >= 0 && static_cast<std::size_t>(rangeIndex) < labels.size()
                                  ? labels[static_cast<std::size_t>(rangeIndex)]
                                  : std::to_string(rangeIndex);
    showMessage("The calibration gives the current range " + label +
                " no gain (a zero or missing range resistor), so no current of the run could be measured.\n"
                "Load the instrument's own calibration file before a run.");
    refuse();
    return false;
}

void ExperimentRun::start1() {
    enterPhase(1);
    if (stepRun_ && !multiChannel()) {
        // A step programme on one working electrode: the channel boards are left alone, so nothing
        // but the programme's own commands goes out before the start.
    } else if (channelInit) {
        channelInit();
    } else {
        std::array<bool, 8> on{};
        for (std::size_t c = 0; c < on.size(); ++c) on[c] = requestChannels_[c] != ChannelMode::Off;
        setChannels(on);
    }
    timer.setInterval(tickMs_);
    if (lock_) {
        tickOwed_ = false;
        nextTickMs_ = now() + tickMs_;
        paceOriginMs_ = now();
        paceOriginWall_ = std::chrono::steady_clock::now();
        onDemand_ = false;
        wantsDemand_ = lock_->speed() == 0 && !actsDuringRun_;
        timer.setInterval(pacedInterval(tickMs_));
    }
    uqor_.StartEXP();
    timer.start();
}

void ExperimentRun::tick() {
    // An instrument that went away sends no end of run: the run ends here instead of waiting for it.
    if (timer.isActive() && (!uqor_.attached || uqor_.openedPath() != runInstrument_)) {
        stop(RunEnd::InstrumentLost);
        return;
    }
    switch (runPhase) {
        case 0:
        case 2:
            phaseClock();
            break;
        case 1:
            if (lock_) {
                lockstepRunning();
                return;
            }
            acquire();
            break;
        default:
            break;
    }
    Q_EMIT progressed(progress());
}

void ExperimentRun::phaseClock() {
    // Keeping time with the instrument, each tick of the quiet time and the hold is one second of it.
    if (lock_) {
        lock_->pass(1'000'000'000);
        if (range_.settling.state != 0) range_.settleTick();
    }
    const std::int64_t seconds = (now() - phaseStartMs_) / 1000;
    if (runPhase == 0) {
        while (quietPassed < seconds && runPhase == 0) {
            ++quietPassed;
            Q_EMIT quietTimePassed(quietPassed);
            if (quietPassed == quietSeconds) {
                start1();
                return;
            }
        }
        return;
    }
    while (holdPassed < seconds && runPhase == 2) {
        ++holdPassed;
        Q_EMIT holdTimePassed(holdPassed);
        if (holdEndsOnlyAtEquality ? holdPassed == holdSeconds : holdPassed >= holdSeconds) {
            runPhase = 0;
            stop(RunEnd::Finished);
            return;
        }
    }
}

void ExperimentRun::acquire(bool everything) {
    const TUSBThread* ring = uqor_.USBRead.get();
    if (!ring) return;
    const std::int64_t published = ring->runSampleCount.load(std::memory_order_acquire);
    std::int64_t last = published;
    std::int64_t first = samplesProcessed_ + 1;
    if (last < first) return;  // nothing new: no live point, the read-outs stay as they were
    if (last - first >= TUSBThread::kRingSize) {
        // More than a ring behind: the oldest of them are overwritten already.
        uqor_.logLine("Acquisition fell " + std::to_string(last - first + 1 - TUSBThread::kRingSize) +
                      " samples behind the ring");
        first = last - TUSBThread::kRingSize + 1;
    }
    if (!everything) last = std::min(last, first + Acquisition::kMaxSamplesPerTick - 1);
    samplesProcessed_ = last;
    lastSampleIndex = static_cast<std::int32_t>(last);

    TickContext c;
    c.geometry = &geometry;
    c.sampling = SamplingOptions::of(options_);
    c.convert = CurrentConversion::of(uqor_, model_);
    for (int ch = 0; ch < Acquisition::kChannels; ++ch)
        c.channelScale[static_cast<std::size_t>(ch)] = channelScale(uqor_, ch);
    c.range = &range_.settling;
    c.absolute = absoluteCurrent;
    c.phaseOrigin = phaseOrigin;
    c.expectedSamples = expectedSamples();
    c.rangeGain = uqor_.rangeGain;

    const TickResult result =
        acquisition_->tick(NewSamples{ring->samples(), TUSBThread::kRingSize, first, last}, c);
    if (!result.samples) return;
    journalTick();
    checkOverload();
    // In refine mode the range follows the refined current, the value the curve shows.
    if (result.autoRanges && options_.checked(OptionControl::Autorange))
        range_.autoRange(result.refined ? result.refinedCurrent : result.lastCurrent, result.lastCurrent,
                         result.refinedCurrent);
    lastSegment_ = result.segment + 1;
    Q_EMIT ticked(result);
    // The current-controlled techniques act on a tick's newest potential; the samples a stop or the
    // end takes in are only recorded.
    if (everything || runPhase != 1) return;
    if (result.stopRun) {
        stop(RunEnd::Finished);
        return;
    }
    if (result.outputVolts) uqor_.setDAC(*result.outputVolts);
}

void ExperimentRun::journalTick() {
    if (journalSetup.folder.isEmpty() || journalFailed_) return;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (!journal_.isOpen()) {
        // Opened with the first samples: by then the channels' layout and the filter are what the
        // rebuild will use.
        JournalHeader h;
        h.technique = journalSetup.technique;
        h.model = model_;
        h.startedMs = now;
        h.geometry = geometry;
        h.sampling = SamplingOptions::of(options_);
        h.filterDepth = static_cast<std::int64_t>(acquisition_->filter.depth());
        h.seriesPerSegment = acquisition_->seriesPerSegment;
        h.channelSeries = acquisition_->channelSeries;
        if (journalSetup.chart) h.chart = journalSetup.chart();
        if (!journal_.open(journalSetup.folder, h)) {
            journalStopped(journal_.error());
            return;
        }
    }
    if (!journal_.append(*acquisition_, now)) journalStopped(journal_.error());
}

void ExperimentRun::checkOverload() {
    if (overloadSaid_ || acquisition_->overloads == 0) return;
    overloadSaid_ = true;
    const std::optional<int> code = rangeCodeOfIndex(model_, range_.index());
    const std::string label = code ? rangeLabel(*code) : std::string();
    const QString message =
        QStringLiteral(
            "Overload: the current reached the converter's full scale%1; the curve is clipped "
            "there (a larger range measures it)")
            .arg(label.empty() ? QString()
                               : QStringLiteral(" on the %1 range").arg(QString::fromStdString(label)));
    uqor_.logLine(message.toStdString());
    if (journal_.isOpen() && !journal_.note(message.toStdString(), QDateTime::currentMSecsSinceEpoch()))
        journalStopped(journal_.error());
    Q_EMIT overloaded(message);
}

void ExperimentRun::checkJournalFolder() {
    if (journalSetup.folder.isEmpty()) return;
    if (const QString problem = journalFolderProblem(journalSetup.folder); !problem.isEmpty())
        journalStopped(problem);
}

void ExperimentRun::journalStopped(const QString& message) {
    if (journalFailed_) return;
    journalFailed_ = true;
    uqor_.logLine(message.toStdString());
    Q_EMIT journalFailed(message);
}

void ExperimentRun::endprocess() {
    // The instrument answers a stop with its end reply too; that reply belongs to a run that is over.
    if (runPhase != 1) return;
    // The end reply comes after the programme's last sample: whatever arrived since the last tick is
    // taken now, or the end of every curve would be lost.
    acquire(true);
    uqor_.StopEXP();
    if (finalHold) {
        enterPhase(2);
        holdPassed = 0;
        Q_EMIT holdTimePassed(0);
        timer.setInterval(lock_ ? pacedInterval(1000) : kPhasePollMs);
        timer.start();
        return;
    }
    stop(RunEnd::Finished);
}

void ExperimentRun::overflow() {
    if (runPhase == 0 && !timer.isActive()) return;
    // The instrument has stopped sampling: what it sent is kept and the run ends with it.
    stop(RunEnd::BufferFull);
}

void ExperimentRun::stop(RunEnd end) {
    if (ending_) return;
    ending_ = true;
    // Stopped while running: the samples that came since the last tick are kept too.
    if (runPhase == 1) acquire(true);
    enterPhase(0);
    // A lost instrument takes no commands: each would only report the device error again.
    if (end != RunEnd::InstrumentLost) {
        uqor_.StopEXP();
        if (stopSettings.cellOff) {
            uqor_.setPAOff();
            uqor_.settodummy();
            if (multiChannel()) {
                for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) uqor_.SetChannelOff(ch);
                for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) uqor_.setchannelDAC(ch, 0.0);
            }
            if (model_ == 9 || model_ == 10 || model_ == 16 || model_ == 17) uqor_.PWRCellOff(0);
            if (stopSettings.highVoltageAuto) {
                uqor_.setDAC12A(0);
                uqor_.setDAC12A(0);
            }
        }
        if (stopSettings.boosterOff) uqor_.PWREXOff(0);
    }
    timer.stop();
    release();
    lastSampleIndex = uqor_.USBRead ? uqor_.USBRead->writeIndex.load(std::memory_order_acquire) : 0;
    if (journal_.isOpen() && !journal_.finish(runEndName(end), QDateTime::currentMSecsSinceEpoch()))
        uqor_.logLine(journal_.error().toStdString());
    ending_ = false;
    Q_EMIT runEnded(end);
}

// --- Keeping time with the instrument ------------------------------------------------------------------

void ExperimentRun::engage() {
    release();
    lock_ = uqor_.attached ? uqor_.transport().instrumentClock() : nullptr;
    if (!lock_) return;
    lock_->engage();
    range_.setClock([lock = lock_] { return lock->nowNs() / 1'000'000; });
}

void ExperimentRun::release() {
    instrumentTimers_.clear();
    tickOwed_ = onDemand_ = wantsDemand_ = false;
    if (!lock_) return;
    lock_->playOnDemand(0);
    lock_->release();
    lock_ = nullptr;
    range_.setClock(clock_);
}

void ExperimentRun::pause(int ms) {
    if (ms <= 0) return;
    if (!lock_) {
        if (wait) wait(ms);
        return;
    }
    lock_->pass(static_cast<std::int64_t>(ms) * 1'000'000);
    if (const auto wall = usb::pacedWallTime(ms, lock_->speed()); wall.count() > 0)
        std::this_thread::sleep_for(wall);
}

bool ExperimentRun::everyInstrumentMs(int periodMs, std::function<void()> act) {
    if (!lock_ || periodMs <= 0 || !act) return false;
    instrumentTimers_.push_back({periodMs, now() + periodMs, std::move(act)});
    // The run may no longer let the polls play it: these act on the instrument in between.
    actsDuringRun_ = true;
    wantsDemand_ = false;
    if (onDemand_) {
        onDemand_ = false;
        lock_->playOnDemand(0);
    }
    timer.setInterval(std::min(timer.interval(), pacedInterval(periodMs)));
    return true;
}

int ExperimentRun::pacedInterval(int ms) const {
    const double speed = lock_ ? lock_->speed() : 1.0;
    if (!(speed > 0)) return 0;
    return static_cast<int>(std::clamp(ms / speed, 0.0, static_cast<double>(ms)));
}

bool ExperimentRun::delivered() const {
    const TUSBThread* ring = uqor_.USBRead.get();
    return !ring || static_cast<std::uint64_t>(ring->runSampleCount.load(std::memory_order_acquire)) >=
                        lock_->runWords();
}

void ExperimentRun::lockstepRunning() {
    using std::chrono::steady_clock;
    const auto began = steady_clock::now();
    const auto spent = [&] { return steady_clock::now() - began; };
    while (runPhase == 1 && lock_) {
        // Played on demand once a range switch has settled (its settling is timed on the run's ticks).
        if (wantsDemand_ && !onDemand_ && !tickOwed_ && range_.settling.state == 0) {
            onDemand_ = true;
            lock_->playOnDemand(static_cast<std::uint64_t>(samplesProcessed_) + TUSBThread::kRingSize -
                                2 * TUSBThread::kMaxPollLength);
        }
        if (onDemand_) {
            // The polls play the run; each tick takes what the ring holds and gives the room back.
            if (range_.settling.state != 0) range_.settleTick();
            acquire();
            if (runPhase != 1 || !lock_) return;
            lock_->playOnDemand(static_cast<std::uint64_t>(samplesProcessed_) + TUSBThread::kRingSize -
                                2 * TUSBThread::kMaxPollLength);
            Q_EMIT progressed(progress());
            return;
        }
        if (tickOwed_) {
            // The tick acts on every sample up to its instant: wait (a little) for the sampler to store
            // what the instrument has played; the next timer shot looks again.
            while (!delivered() && spent() < std::chrono::milliseconds(2)) std::this_thread::yield();
            if (!delivered()) return;
            tickOwed_ = false;
            // A range switch settles on the instrument's time, seen at the tick's instant.
            if (range_.settling.state != 0) range_.settleTick();
            acquire();
            Q_EMIT progressed(progress());
            continue;
        }
        // A programme that has ended ends the run with the instrument's end reply; no time passes for it.
        if (!lock_->playing()) return;
        std::int64_t next = nextTickMs_;
        for (const InstrumentTimer& t : instrumentTimers_) next = std::min(next, t.nextMs);
        const double speed = lock_->speed();
        if (speed > 0) {
            const double wallMs =
                std::chrono::duration<double, std::milli>(steady_clock::now() - paceOriginWall_).count();
            if (static_cast<double>(next - paceOriginMs_) > wallMs * speed) return;
        }
        if (spent() > std::chrono::milliseconds(20)) return;
        lock_->pass((next - now()) * 1'000'000);
        for (std::size_t i = 0; i < instrumentTimers_.size() && runPhase == 1; ++i) {
            if (instrumentTimers_[i].nextMs != next) continue;
            instrumentTimers_[i].nextMs += instrumentTimers_[i].periodMs;
            const auto act = instrumentTimers_[i].act;
            act();
        }
        if (next == nextTickMs_) {
            nextTickMs_ += tickMs_;
            tickOwed_ = true;
        }
    }
}

std::vector<Curve> ExperimentRun::rebuild(int seriesCount) {
    return acquisition_->rebuild(geometry, SamplingOptions::of(options_), seriesCount);
}

void ExperimentRun::resetSamples() {
    lastSampleIndex = 0;
    samplesProcessed_ = 0;
    lastSegment_ = 0;
    acquisition_->begin();
    // A new run writes a new journal; the last one's file stays until its host removes it.
    if (journal_.isOpen()) journal_.finish(runEndName(RunEnd::Stopped), QDateTime::currentMSecsSinceEpoch());
    journal_.forget();
    journalFailed_ = false;
    overloadSaid_ = false;
}

void ExperimentRun::setFilterDepth(std::int64_t value) {
    const auto depth = static_cast<unsigned>(std::clamp<std::int64_t>(value, 0, UINT_MAX));
    Acquisition& a = *acquisition_;
    a.filter.setDepth(depth);
    a.filter.setEnabled(a.filter.depth() > 4);
    if (!multiChannel()) return;
    for (TFilter& f : a.channelFilters) {
        if (a.seriesPerSegment != 0) f.setDepth(depth);
        f.setEnabled(f.depth() > 4);
    }
}

void ExperimentRun::setChannels(const std::array<bool, 8>& on) {
    Acquisition& a = *acquisition_;
    std::uint8_t n = 0;
    a.channelSeries.fill(0);
    for (std::size_t c = 0; c < on.size(); ++c)
        if (on[c]) a.channelSeries[c] = n++;
    a.seriesPerSegment = n;
}

void ExperimentRun::initChannels(const std::array<ChannelMode, 8>& modes,
                                 const std::array<double, 8>& dcVolts) {
    Acquisition& a = *acquisition_;
    a.seriesPerSegment = 0;
    // Every channel is first disconnected and made to follow the waveform; only then are the chosen
    // ones switched in, so a channel left over from the last run cannot stay on the cell.
    for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) uqor_.SetChannelOff(ch);
    for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) uqor_.SetChannelActive(ch);
    for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) {
        if (modes[ch] == ChannelMode::Off) continue;
        // The channel's curves come in the order of the channels in use.
        a.channelSeries[ch] = a.seriesPerSegment;
        a.seriesPerSegment += 1;
        uqor_.SetChannelOn(ch);
        if (modes[ch] == ChannelMode::DC) {
            // Held at its own fixed potential instead of the waveform.
            uqor_.setchannelDAC(ch, dcVolts[ch]);
            uqor_.SetChannelInActive(ch);
        }
    }
    // The run goes on regardless: its callers do not look at the outcome.
    if (a.seriesPerSegment == 0) showMessage("Can not Start, at least 1 channel must be turned on.");
}

std::int64_t ExperimentRun::expectedSamples() const {
    if (programmeSamples_ > 0) return programmeSamples_;
    const std::int64_t P = options_.pacingMode() == 1 || options_.checked(OptionControl::cSeldata)
                               ? std::max<std::int64_t>(options_.value(OptionControl::Times), 1)
                               : 2;
    return (geometry.segPoints[0] + geometry.segPoints[1] * std::max(uqor_.middleRepeats, 0) +
            geometry.segPoints[2]) *
           P;
}

RunProgress ExperimentRun::progress() const {
    RunProgress p;
    p.phase = runPhase;
    p.quietPassed = quietPassed;
    p.holdPassed = holdPassed;
    p.segment = lastSegment_;
    p.samples = samplesProcessed_;
    p.expectedSamples = expectedSamples();
    p.elapsedMs = now() - startTimeMs;
    return p;
}

}  // namespace halvex
