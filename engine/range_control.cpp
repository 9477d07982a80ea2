/*
 * Turns a chosen current range into calls on the instrument and times how long the readings need
 * to settle after a switch. Manual and automatic choices both pass through selectIndex to setIV,
 * which puts settling.state to 1 when the hardware range changes. The timer's settleTick then
 * moves 1 to 2 and 3 to 0, while the step from 2 to 3 is left to the acquisition. beginRun has to
 * come before a run's first selection.
 */
#include "engine/range_control.h"

#include <chrono>
#include <cmath>

#include "engine/current_ranges.h"
#include "instrument/tuqor.h"

namespace halvex {

RangeControl::RangeControl(Tuqor& uqor, std::uint16_t model, QObject* parent)
    : QObject(parent), uqor_(uqor), model_(model), listSize_(static_cast<int>(rangeLabels(model).size())) {
    setClock({});
    timer.setInterval(100);
    connect(&timer, &QTimer::timeout, this, &RangeControl::settleTick);
    timer.start();
}

bool RangeControl::selectIndex(int index) {
    const std::optional<int> code = rangeCodeOfIndex(model_, index);
    if (!code || index < 0) return false;
    index_ = index;
    setIV(static_cast<std::uint8_t>(*code));
    return true;
}

void RangeControl::beginRun(int startIndex) {
    settling.state = 0;
    // No plan that passes setIV's guard has hardware code 0, so the next selection counts as a
    // change and is sent even if it repeats the last run's range.
    hwRangeCode = 0;
    // Clamped before narrowing: -1 would become 255 and lift the limit autoRange relies on.
    startRangeIndex = static_cast<std::uint8_t>(std::max(0, startIndex));
}

void RangeControl::setIV(std::uint8_t code) {
    const RangePlan plan = planRange(model_, code);
    if (plan.hardware == 0) return;  // a model without a range list of its own
    fullScale = plan.fullScale;

    switch (plan.booster) {
        case BoosterSwitch::None:
            break;
        case BoosterSwitch::In1A:
        case BoosterSwitch::In10mA:
            uqor_.PWREXOn(0);
            uqor_.PWRPOTmode(0);
            if (plan.booster == BoosterSwitch::In1A)
                uqor_.PWRsetto1A(0);
            else
                uqor_.PWRsetto10mA(0);
            break;
        case BoosterSwitch::Out:
            uqor_.PWREXOff(0);
            uqor_.PWRPOTmode(0);
            uqor_.PWRsetto10mA(0);
            break;
    }
    if (plan.externalRange) {
        uqor_.PWRPOTmode(0);
        uqor_.EXTIVRange(0, *plan.externalRange);
    }

    const auto index = static_cast<std::uint8_t>(plan.hardware - 3);
    // Selecting the same hardware range again skips this block, so the gain is not doubled twice
    // and no new settling starts.
    if (plan.hardware != hwRangeCode) {
        uqor_.setcurrentrange(index);
        if (plan.doubleGain) uqor_.rangeGain *= 2;
        if (plan.channelRanges)
            for (std::uint8_t ch = 0; ch < Acquisition::kChannels; ++ch) uqor_.setchannelrange(ch, index);
        hwRangeCode = plan.hardware;
        settling.state = 1;
        since_ = clock_();
        timer.setInterval(kPollMs);
        timer.start();
    }
    if (plan.booster == BoosterSwitch::In1A || plan.booster == BoosterSwitch::In10mA) {
        // The booster's current goes through its shunt into the instrument's hardware range 1, whose
        // resistor is R2 (rangeRes is R1..R10, so R2 is entry 1).
        const double shunt = plan.booster == BoosterSwitch::In10mA ? uqor_.extShunt10mA : uqor_.extShunt1A;
        // Recomputed even when the hardware code is unchanged, because the two booster ranges
        // differ in their shunt. It replaces the gain left by the block above, so it must follow
        // it.
        uqor_.rangeGain = -2 * shunt / uqor_.rExIn * uqor_.rangeRes[1];
    }
    if (plan.resendAlways) uqor_.setcurrentrange(index);
    Q_EMIT rangeChanged(fullScale);
}

void RangeControl::autoRange(double judged, double lastCurrent, double refinedCurrent) {
    if (settling.state != 0) return;
    const double magnitude = std::fabs(judged);
    const auto hold = [&] {
        settling.heldCurrent = lastCurrent;
        settling.heldRefinedCurrent = refinedCurrent;
    };
    if (magnitude > 0.9 * fullScale && index_ >= 2) {
        selectIndex(index_ - 1);
        Q_EMIT indexChanged(index_);
        hold();
    }
    if (magnitude < 0.2 * fullScale && index_ < startRangeIndex) {
        selectIndex(index_ + 1);
        Q_EMIT indexChanged(index_);
        hold();
    }
}

void RangeControl::setClock(std::function<std::int64_t()> clock) {
    clock_ = clock ? std::move(clock) : [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

void RangeControl::settleTick() {
    const std::int64_t now = clock_();
    // since_ is not reset on the way from 2 to 3, so the 20 ms count from entering state 2: a
    // switch at 1000 reaches state 2 at 1150 and idle at 1170 at the earliest.
    if (settling.state == 1 && now - since_ >= kHoldMs) {
        settling.state = 2;
        since_ = now;
    } else if (settling.state == 3 && now - since_ >= kSettleMs) {
        settling.state = 0;
        timer.stop();
    }
}

}  // namespace halvex
