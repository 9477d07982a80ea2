/*
 * Steps the accessories through their timed phases by writing levels to the instrument's auxiliary
 * converter and sending it switch commands. A sequence is a small state machine: start resets the
 * counters and sets the first output, tick counts one second and changes phase when a time is up,
 * and stop brings the auxiliary output to zero. Text fields are converted at the moment they are
 * needed, and a bad one shows a message and holds the phase, so the next tick tries again. The
 * links supply the instrument, which the sequences need, and optional callbacks for waiting and
 * for starting or stopping a run.
 */
#include "accessories/sequences.h"

#include <cmath>
#include <string>

#include "instrument/tuqor.h"
#include "platform/services/messages.h"

namespace halvex {

std::optional<int> readIntegerField(const QString& text, const QString& caption) {
    bool ok = false;
    // Surrounding blanks are allowed, but empty text, "600.5" and numbers beyond the range of int
    // all fail and lead to the message.
    const int value = text.trimmed().toInt(&ok);
    if (ok) return value;
    showMessage("'" + text.toStdString() + "' is not a valid integer value\n" + caption.toStdString() +
                " must be a whole number.");
    return std::nullopt;
}

// The highest level the auxiliary output can be given, just under half the reference: a vref of
// 8.192 gives 4.095.
double auxiliaryTop(const Tuqor& uqor) { return 4095.0 * uqor.vref / 8192.0; }

// Returns true when the level was cut to the top, so the caller can tell the user; callers with
// nothing to report ignore it.
bool writeAuxiliaryTwice(Tuqor& uqor, double level) {
    const double top = auxiliaryTop(uqor);
    const bool held = level > top;
    if (held) level = top;
    // The converter latches on the second write of the same word.
    uqor.setDAC12A(level);
    uqor.setDAC12A(level);
    return held;
}

// With an hvScale of 5, 600 V becomes a level of 3.
double highVoltageLevel(const Tuqor& uqor, int volts) { return volts * uqor.hvScale / 1000; }

// 2000 rpm gives 2.8. Zero rpm still gives 0.8, so the motor is stopped by writing 0 directly and
// not through this function.
double rotatorLevel(int rpm) { return rpm / 1000.0 + 0.8; }

int highestRotatorSpeed(const Tuqor& uqor) {
    // Inverts rotatorLevel at the top: 4.095 gives 3295 rpm. The tiny addition keeps floor from
    // dropping to 3294 when rounding leaves the product a hair below the whole number.
    return static_cast<int>(std::floor((auxiliaryTop(uqor) - 0.8) * 1000 + 1e-9));
}

int highestHighVoltage(const Tuqor& uqor) {
    // Inverts highVoltageLevel at the top, with the same guard against rounding. A scale that is
    // not positive would make the division meaningless, so the answer is then 0.
    return uqor.hvScale > 0 ? static_cast<int>(std::floor(auxiliaryTop(uqor) * 1000 / uqor.hvScale + 1e-9))
                            : 0;
}

void showLevelHeld(const QString& caption, int value, const char* unit, int highest) {
    showMessage(caption.toStdString() + ": " + std::to_string(value) + " " + unit +
                " is beyond the instrument's converter; held at the highest it reaches, " +
                std::to_string(highest) + " " + unit + ".");
}

namespace {

// A high voltage written to the converter, said when it is held at the converter's top.
void writeHighVoltage(Tuqor& uqor, int volts, const QString& caption) {
    if (writeAuxiliaryTwice(uqor, highVoltageLevel(uqor, volts)))
        showLevelHeld(caption, volts, "V", highestHighVoltage(uqor));
}

}  // namespace

namespace {
void pause(const AccessoryLinks& links, int ms) {
    // Waiting is optional; without the callback the commands follow one another directly.
    if (links.wait) links.wait(ms);
}
}  // namespace

// The flag is the only record of the stirrer's state, as nothing is read back from the instrument.
// It must be 0 or 1 for the flip at the end to work, and it flips even without an instrument or on
// another model.
void stirrerToggle(std::uint8_t& stirrerOn, const AccessoryLinks& links) {
    if (links.uqor) {
        if (links.model == 13) {
            // The remote stirrer changes state on each pulse of the switch line.
            links.uqor->USBCMD(194);
            // Holds the line for 100 ms between the two commands, which together form one pulse.
            pause(links, 100);
            links.uqor->USBCMD(195);
        } else if (links.model == 15) {
            // This model takes a separate command for each state, chosen from the flag before it
            // flips: 195 when it was on, 194 when it was off.
            links.uqor->USBCMD(stirrerOn == 1 ? 195 : 194);
        }
    }
    stirrerOn = static_cast<std::uint8_t>(1 - stirrerOn);
}

// The check makes a repeated call harmless; a bare second toggle would switch the stirrer back
// off.
void stirrerSwitchOn(std::uint8_t& stirrerOn, const AccessoryLinks& links) {
    if (stirrerOn == 0) stirrerToggle(stirrerOn, links);
}

void stirrerSwitchOff(std::uint8_t& stirrerOn, const AccessoryLinks& links) {
    if (stirrerOn != 0) stirrerToggle(stirrerOn, links);
}

// --- High voltage -----------------------------------------------------------------------------------

bool HighVoltageSequence::start() {
    // Converted before anything is changed, so a bad entry leaves both the sequence and the
    // instrument untouched.
    const auto hv1 = readIntegerField(fields.hv1, QStringLiteral("HV1(V)-Sample"));
    if (!hv1) return false;
    running_ = true;
    passed1 = passed2 = 0;
    hvPhase = 0;
    Tuqor& uqor = *links_.uqor;
    // The supply is brought to zero before its path is switched.
    writeAuxiliaryTwice(uqor, 0);
    pause(links_, 20);
    uqor.USBCMD(194);
    writeHighVoltage(uqor, *hv1, QStringLiteral("HV1(V)-Sample"));
    return true;
}

// The passed seconds are left alone so that the dialog can go on showing them.
void HighVoltageSequence::stop() {
    running_ = false;
    hvPhase = 0;
    writeAuxiliaryTwice(*links_.uqor, 0);
}

void HighVoltageSequence::tick() {
    if (!running_) return;
    Tuqor& uqor = *links_.uqor;
    if (hvPhase == 0) {
        const auto time1 = readIntegerField(fields.time1, QStringLiteral("Time(s) of HV1(V)-Sample"));
        if (!time1) return;
        // With a time of 10, nine ticks only count and the tenth changes phase. A time of 0 or 1
        // changes phase on the first tick.
        if (passed1 + 1 < *time1) {
            ++passed1;
            return;
        }
        const auto hv2 = readIntegerField(fields.hv2, QStringLiteral("HV2(V)-Separate"));
        // Leaves before passed1 is counted, so the sequence waits at the last second with the
        // sample voltage on until HV2 can be read.
        if (!hv2) return;
        ++passed1;
        writeAuxiliaryTwice(uqor, 0);
        pause(links_, 20);
        uqor.USBCMD(195);
        writeHighVoltage(uqor, *hv2, QStringLiteral("HV2(V)-Separate"));
        hvPhase = 1;
        return;
    }
    const auto time2 = readIntegerField(fields.time2, QStringLiteral("Time(s) of HV2(V)-Separate"));
    if (!time2) return;
    ++passed2;
    // A time of 200 ends on the 200th tick of this phase, and a time of 0 on its first.
    if (passed2 >= *time2) stop();
}

void HighVoltageSequence::setSwitch(bool on) { links_.uqor->USBCMD(on ? 194 : 195); }

// --- Microfluidic sampling --------------------------------------------------------------------------

bool SamplingSequence::start() {
    const auto hv1 = readIntegerField(fields.hv1, QStringLiteral("HV1(V)-Sample"));
    if (!hv1) return false;
    // The run starts before the voltage is switched in, but only once HV1 has proved readable, so
    // a typing error does not start a run.
    if (links_.startRun) links_.startRun();
    running_ = true;
    passed1 = passed2 = 0;
    passing = 1;
    sampPhase = 0;
    Tuqor& uqor = *links_.uqor;
    uqor.USBCMD(194);
    writeHighVoltage(uqor, *hv1, QStringLiteral("HV1(V)-Sample"));
    return true;
}

void SamplingSequence::stop() {
    running_ = false;
    passing = 0;
    sampPhase = 0;
    writeAuxiliaryTwice(*links_.uqor, 0);
    // Reached both from the button and after the last pass, so the run ends together with the
    // sequence either way.
    if (links_.stopRun) links_.stopRun();
}

void SamplingSequence::tick() {
    if (!running_) return;
    Tuqor& uqor = *links_.uqor;
    if (sampPhase == 0) {
        const auto time1 = readIntegerField(fields.time1, QStringLiteral("Time(s) of HV1(V)-Sample"));
        if (!time1) return;
        if (passed1 + 1 < *time1) {
            ++passed1;
            return;
        }
        const auto hv2 = readIntegerField(fields.hv2, QStringLiteral("HV2(V)-Separate"));
        if (!hv2) return;
        ++passed1;
        uqor.USBCMD(195);
        writeHighVoltage(uqor, *hv2, QStringLiteral("HV2(V)-Separate"));
        sampPhase = 1;
        return;
    }
    const auto time2 = readIntegerField(fields.time2, QStringLiteral("Time(s) of HV2(V)-Separate"));
    if (!time2) return;
    if (passed2 + 1 < *time2) {
        ++passed2;
        return;
    }
    // The repeat count and HV1 are read before any counter moves. If one is wrong, the phase stays
    // at its last second and asks again on the next tick.
    const auto repeats = readIntegerField(fields.repeats, QStringLiteral("Repeat Times"));
    if (!repeats) return;
    // Passing counts from 1, so 3 repeats go back to the sample phase after passes 1 and 2 and
    // stop after pass 3.
    if (passing < *repeats) {
        const auto hv1 = readIntegerField(fields.hv1, QStringLiteral("HV1(V)-Sample"));
        if (!hv1) return;
        ++passing;
        uqor.USBCMD(194);
        // Held at the converter's top as at the start, which said so.
        writeAuxiliaryTwice(uqor, highVoltageLevel(uqor, *hv1));
        sampPhase = 0;
        passed1 = passed2 = 0;
        return;
    }
    // The last second was held back above; it is counted here so that the field ends at the full
    // time.
    ++passed2;
    stop();
}

// --- Rotating disk electrode ------------------------------------------------------------------------

void RdeSequence::speedChanged() {
    // Converts without a message, unlike readIntegerField, because it runs on each keystroke and
    // half-typed numbers are normal there.
    bool ok = false;
    const int rpm = fields.rpm.trimmed().toInt(&ok);
    if (ok) rdeLevel = rotatorLevel(rpm);
}

void RdeSequence::spinUp() {
    Tuqor& uqor = *links_.uqor;
    // A kick at the top of the converter gets the motor turning before it settles at its level.
    writeAuxiliaryTwice(uqor, auxiliaryTop(uqor));
    pause(links_, 200);
    writeAuxiliaryTwice(uqor, rdeLevel);
}

bool RdeSequence::start() {
    const auto rpm = readIntegerField(fields.rpm, QStringLiteral("RDE1 Speed(rpm)"));
    if (!rpm) return false;
    speedChanged();
    // Reported here because spinUp drops the result of its writes; the level itself is still cut
    // to the top when written.
    if (rdeLevel > auxiliaryTop(*links_.uqor))
        showLevelHeld(QStringLiteral("RDE1 Speed(rpm)"), *rpm, "rpm", highestRotatorSpeed(*links_.uqor));
    running_ = true;
    passed1 = 0;
    spinUp();
    return true;
}

void RdeSequence::stop() {
    running_ = false;
    writeAuxiliaryTwice(*links_.uqor, 0);
}

void RdeSequence::tick() {
    if (!running_) return;
    const auto time1 = readIntegerField(fields.time1, QStringLiteral("Time(s)"));
    if (!time1) return;
    ++passed1;
    // The time is compared after counting, so 10 seconds end on the tenth tick.
    if (passed1 >= *time1) stop();
}

// --- Pretreatment -----------------------------------------------------------------------------------

void PretreatmentSequence::startClick() {
    if (running_)
        stop();
    else
        start();
}

void PretreatmentSequence::deposit(int millivolts) {
    Tuqor& uqor = *links_.uqor;
    const double volts = millivolts / 1000.0;
    uqor.setDAC(volts);
    if (links_.model == 8 || links_.model == 14) {
        // Channel preparation comes before the channel potentials are set, and runs again for the
        // second deposition.
        if (context_.initchannel) context_.initchannel();
        const std::array<ChannelMode, 8> modes =
            context_.channelModes ? context_.channelModes() : std::array<ChannelMode, 8>{};
        for (std::uint8_t ch = 0; ch < modes.size(); ++ch) {
            // Channels that are Off or DC are passed over; only those set to On receive the
            // deposition potential.
            if (modes[ch] != ChannelMode::On) continue;
            uqor.setchannelDAC(ch, volts);
            uqor.SetChannelInActive(ch);
        }
    }
}

// Acts only on models 1 to 3, 6 and 7, and only while the rotator is set to automatic.
void PretreatmentSequence::rdeOffWhenAuto() {
    const std::uint16_t m = links_.model;
    const bool rdeModel = (m >= 1 && m <= 3) || m == 6 || m == 7;
    if (rdeModel && context_.rdeAuto && context_.rdeAuto()) writeAuxiliaryTwice(*links_.uqor, 0);
}

void PretreatmentSequence::stirrerOff() {
    if (modelHasStirrer(links_.model) && context_.stirrerOn) stirrerSwitchOff(*context_.stirrerOn, links_);
}

void PretreatmentSequence::start() {
    running_ = true;
    prePhase = 0;
    passed = passed2 = passedRest = 0;
    Tuqor& uqor = *links_.uqor;
    if (modelHasStirrer(links_.model) && context_.stirrerOn) stirrerSwitchOn(*context_.stirrerOn, links_);
    // The potential is set before the switch to the cell below, so the cell is connected with the
    // deposition level already chosen.
    deposit(fields.depositE);
    // A missing callback counts as "not dummy", so the deposition then goes to the cell.
    const bool dummy = context_.dummy && context_.dummy();
    if (dummy) {
        uqor.settodummy();
    } else {
        uqor.settocell();
        if (context_.rdeAuto && context_.rdeAuto()) {
            // The same kick and settle as RdeSequence::spinUp, but with the level supplied by the
            // context. On the dummy the rotator is not started.
            writeAuxiliaryTwice(uqor, auxiliaryTop(uqor));
            pause(links_, 200);
            writeAuxiliaryTwice(uqor, context_.rdeLevel ? context_.rdeLevel() : 0.0);
        }
    }
}

// The normal end, as opposed to stop: it starts the run instead of ending one and does not write
// zero to the auxiliary output. The running flag is cleared first, so a tick arriving during
// startRun does nothing.
void PretreatmentSequence::finish() {
    running_ = false;
    // The run starts with the electrode as the deposition left it; it switches its own potential.
    if (links_.startRun) links_.startRun();
    prePhase = 3;
}

void PretreatmentSequence::stop() {
    running_ = false;
    if (links_.stopRun) links_.stopRun();
    writeAuxiliaryTwice(*links_.uqor, 0);
    stirrerOff();
}

void PretreatmentSequence::tick() {
    if (!running_) return;
    // With a deposition of 120, no second one and a rest of 30, tick 120 moves to phase 2 and tick
    // 150 starts the run. The counters rise before they are compared, so a time of 0 or less still
    // takes one tick in its phase.
    switch (prePhase) {
        case 0:
            if (++passed < fields.depositTime) return;
            if (fields.depositTime2 != 0) {
                deposit(fields.depositE2);
                rdeOffWhenAuto();
                prePhase = 1;
                return;
            }
            stirrerOff();
            // A rest straight after the first deposition stays on the cell.
            if (fields.restTime != 0)
                prePhase = 2;
            else
                finish();
            return;
        case 1:
            if (++passed2 < fields.depositTime2) return;
            stirrerOff();
            rdeOffWhenAuto();
            if (fields.restTime <= 0) {
                finish();
                return;
            }
            // The rest after a second deposition is taken off the cell, on the dummy.
            links_.uqor->settodummy();
            prePhase = 2;
            return;
        case 2:
            if (++passedRest < fields.restTime) return;
            // The stirrer was already switched off on leaving the deposition, so this does nothing
            // unless it has been turned on again during the rest.
            stirrerOff();
            finish();
            return;
        default:
            return;
    }
}

}  // namespace halvex
