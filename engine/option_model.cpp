#include "engine/option_model.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace halvex {
namespace {

using C = OptionControl;

enum class Kind { Spin, Check, Choice, SpeedButton, Text };

Kind kindOf(OptionControl control) {
    if (control <= C::filter1) return Kind::Spin;
    if (control <= C::Caccdata) return Kind::Check;
    if (control <= C::ADmin) return Kind::Choice;
    if (control <= C::SB2) return Kind::SpeedButton;
    return Kind::Text;
}

// The DAC intervals are unbounded 64-bit fields, so a product with a ratio can in principle leave the
// 64-bit range; it pins at the end instead of wrapping into a nonsense interval.
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return a < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Beyond this depth a chain of changes is feeding itself; the deepest chain of the handlers (an interval
// rewriting the halves, each half re-running the interval handler, which rewrites the filter depth) is
// well under ten levels.
constexpr int kMaxNesting = 32;

}  // namespace

// --- Timing arithmetic ----------------------------------------------------------------------------------

std::uint32_t timerWord(std::int64_t intervalUs) {
    struct Range {
        std::int64_t below;
        std::int64_t prescaler;
        std::uint32_t high;
    };
    static constexpr Range kRanges[] = {
        {5000, 1, 0}, {50000, 10, 10}, {500000, 100, 100}, {5000000, 1000, 1000}, {50000000, 10000, 10000}};
    std::int64_t prescaler = 50000;
    std::uint32_t high = 50000;
    for (const Range& range : kRanges) {
        if (intervalUs < range.below) {
            prescaler = range.prescaler;
            high = range.high;
            break;
        }
    }
    // The timer counts up to overflow at 65536 with 12 counts per prescaled microsecond. An interval the
    // counter cannot hold (none or negative, or past 273 s) saturates within the low half rather than
    // spilling into the prescaler half, which would select a different time base altogether.
    const std::int64_t counts =
        std::clamp<std::int64_t>(saturatingProduct(intervalUs / prescaler, 12), 1, 65536);
    const std::int64_t low = 65536 - counts;
    return (high << 16) | static_cast<std::uint32_t>(low);
}

Pacing pacingFor(bool sb1Down, std::int64_t daInterval, std::int64_t adInterval, std::int64_t times,
                 std::int64_t times1, std::int64_t times2) {
    if (times1 == 1 && times2 == 1) return {adInterval, 1, 3};
    if (sb1Down) {
        const std::int64_t pairs = std::clamp<std::int64_t>(
            times / 2, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        return {adInterval, static_cast<std::int32_t>(pairs), 2};
    }
    return {daInterval, 1, 1};
}

std::int64_t filterDepthForInterval(std::int64_t adIntervalUs) {
    if (adIntervalUs <= 0) return 0;
    return 20000 / adIntervalUs;
}

std::int64_t filterDepthForTime(int filterIndex, std::int64_t adIntervalUs) {
    if (adIntervalUs <= 0 || filterIndex < 0 || filterIndex >= static_cast<int>(kFilterItems.size()))
        return 0;
    // Twice the filter time in us is 2 x 10^(6 - i). For "100ns" that is 0.2 us, shorter than any sample
    // interval, so the depth is 0 and filtering is off.
    if (filterIndex > 6) return 0;
    std::int64_t twiceTimeUs = 2;
    for (int i = filterIndex; i < 6; ++i) twiceTimeUs *= 10;
    return twiceTimeUs / adIntervalUs;
}

std::int32_t adcLimitFor(int adminIndex) {
    switch (adminIndex) {
        case 0:
            return 50;
        case 1:
            return 100;
        default:
            // The item the dialog starts with, also for an index no list item has.
            return 200;
    }
}

// --- TOptionModel ---------------------------------------------------------------------------------------

TOptionModel::TOptionModel() {
    const auto define = [this](OptionControl control, std::int64_t value, std::int64_t minimum,
                               std::int64_t maximum, bool enabled) {
        at(control) = Control{value, minimum, maximum, enabled};
    };
    // Spin edits; minimum = maximum means unbounded.
    define(C::DAinterval, 0, 0, 0, true);
    define(C::DAinterval1, 0, 0, 0, true);
    define(C::DAinterval2, 0, 0, 0, true);
    define(C::ADinterval, 2000, 20, 250000000, true);
    define(C::ADinterval1, 1000, 2, 1000000000, false);
    define(C::ADinterval2, 1000, 2, 1000000000, false);
    define(C::Times, 2, 1, 1000000, true);
    define(C::Times1, 1, 1, 1000000, false);
    define(C::Times2, 1, 1, 1000000, false);
    define(C::Step, 0, 0, 0, true);
    define(C::Step1, 0, 0, 0, true);
    define(C::Step2, 0, 0, 0, true);
    define(C::VData1, 10, 1, 1000000, false);
    define(C::VData2, 10, 1, 1000000, false);
    define(C::filter1, 4, 0, 0, true);
    // Check boxes, all unchecked; the pulse-window boxes wait for pulse mode.
    for (OptionControl box : {C::CPmode, C::cSeldata, C::Cdata1, C::Cdata2, C::Csubdata, C::Caccdata})
        define(box, 0, 0, 1, false);
    define(C::Autorange, 0, 0, 1, true);
    define(C::CheckBox1, 0, 0, 1, true);
    // Choices.
    define(C::Filter, 4, 0, static_cast<std::int64_t>(kFilterItems.size()) - 1, true);
    define(C::ADmin, 2, 0, static_cast<std::int64_t>(kAdminItems.size()) - 1, true);
    // The DAC interval is the primary one until a technique says otherwise.
    define(C::SB1, 1, 0, 1, true);
    define(C::SB2, 0, 0, 1, true);
    define(C::Scanrate, 0, 0, 0, true);
    FormCreate();
}

std::int64_t TOptionModel::value(OptionControl control) const { return at(control).value; }
bool TOptionModel::enabled(OptionControl control) const { return at(control).enabled; }
std::int64_t TOptionModel::minimum(OptionControl control) const { return at(control).minimum; }
std::int64_t TOptionModel::maximum(OptionControl control) const { return at(control).maximum; }

const char* TOptionModel::speedButtonCaption(OptionControl button) const {
    if (kindOf(button) != Kind::SpeedButton) return "";
    return checked(button) ? "X" : "=";
}

std::uint32_t TOptionModel::tunit() const {
    return timerWord(sb1Down() ? value(C::DAinterval) : value(C::ADinterval));
}

void TOptionModel::set(OptionControl control, std::int64_t value) {
    if (nesting_ >= kMaxNesting) return;
    struct Depth {
        int& n;
        explicit Depth(int& counter) : n(counter) { ++n; }
        ~Depth() { --n; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    } depth(nesting_);

    Control& c = at(control);
    switch (kindOf(control)) {
        case Kind::Spin:
            if (c.minimum != c.maximum) value = std::clamp(value, c.minimum, c.maximum);
            break;
        case Kind::Check:
            value = value != 0 ? 1 : 0;
            break;
        case Kind::Choice:
            if (value < c.minimum || value > c.maximum) return;
            break;
        case Kind::SpeedButton: {
            // The buttons form one group with one always down: a button cannot be raised on its own.
            if (value == 0) return;
            const OptionControl other = control == C::SB1 ? C::SB2 : C::SB1;
            const bool changed = c.value != 1;
            c.value = 1;
            at(other).value = 0;
            if (changed) {
                notify(control);
                notify(other);
            }
            // A click on the button already down still recomputes, as the technique windows rely on.
            runHandler(control);
            return;
        }
        case Kind::Text:
            setScanrateText(std::to_string(value));
            return;
    }
    if (c.value == value) return;
    c.value = value;
    notify(control);
    runHandler(control);
}

void TOptionModel::setScanrateText(const std::string& text) {
    if (text == scanrateText_) return;
    scanrateText_ = text;
    at(C::Scanrate).value = std::strtoll(text.c_str(), nullptr, 10);
    notify(C::Scanrate);
}

void TOptionModel::setEnabled(OptionControl control, bool on) {
    Control& c = at(control);
    if (c.enabled == on) return;
    c.enabled = on;
    notify(control);
}

void TOptionModel::setMaximum(OptionControl control, std::int64_t maximum) {
    Control& c = at(control);
    if (c.maximum == maximum) return;
    c.maximum = maximum;
    notify(control);
}

void TOptionModel::notify(OptionControl control) {
    if (onControlChanged) onControlChanged(control);
}

void TOptionModel::runHandler(OptionControl control) {
    switch (control) {
        case C::DAinterval:
        case C::ADinterval:
        case C::Times1:
        case C::Times2:
        case C::SB1:
        case C::SB2:
            SB2Click();
            break;
        case C::Times:
            TimesChange();
            break;
        case C::VData1:
        case C::VData2:
            VData1Change();
            break;
        case C::ADinterval1:
            ADinterval1Change();
            break;
        case C::Filter:
            FilterChange();
            break;
        case C::ADmin:
            ADminChange();
            break;
        case C::CPmode:
            CPmodeClick();
            break;
        case C::cSeldata:
            cSeldataClick();
            break;
        case C::Cdata1:
        case C::Cdata2:
            Cdata2Click();
            break;
        default:
            break;
    }
}

// --- Handlers -------------------------------------------------------------------------------------------
// Every value is read afresh after each `set`: a write can run a nested handler that moves other fields.

void TOptionModel::SB2Click() {
    if (!sb1Down()) {
        // DA = Times x AD: the sample interval is chosen, the step interval follows.
        setEnabled(C::DAinterval, false);
        setEnabled(C::ADinterval, true);
        setEnabled(C::ADinterval1, false);
        setEnabled(C::ADinterval2, false);
        set(C::ADinterval1, value(C::ADinterval));
        set(C::ADinterval2, value(C::ADinterval));
        if (checked(C::CPmode)) set(C::Times, saturatingSum(value(C::Times1), value(C::Times2)));
        set(C::DAinterval, saturatingProduct(value(C::ADinterval), value(C::Times)));
        set(C::DAinterval1, saturatingProduct(value(C::ADinterval1), value(C::Times1)));
        set(C::DAinterval2, saturatingProduct(value(C::ADinterval2), value(C::Times2)));
        // A sampling window cannot start past the last sample of its half. With a single-sample half the
        // range collapses to minimum = maximum, where the field no longer clamps, so lower it here.
        for (const auto& [window, half] :
             {std::pair{C::VData1, C::Times1}, std::pair{C::VData2, C::Times2}}) {
            setMaximum(window, value(half));
            if (value(window) > maximum(window)) set(window, maximum(window));
        }
        setEnabled(C::CPmode, true);
    } else {
        // DA x Times = AD: the step interval is chosen, the sample interval follows.
        setEnabled(C::DAinterval, true);
        setEnabled(C::ADinterval, false);
        setEnabled(C::ADinterval1, false);
        setEnabled(C::ADinterval2, false);
        set(C::ADinterval, saturatingProduct(value(C::DAinterval), value(C::Times)));
        set(C::ADinterval1, saturatingProduct(value(C::DAinterval), value(C::Times1)));
        set(C::ADinterval2, saturatingProduct(value(C::DAinterval), value(C::Times2)));
        // Pulse halves need the sample interval as the primary one.
        setEnabled(C::CPmode, false);
        setChecked(C::CPmode, false);
        CPmodeClick();
    }
    pacing_ = pacingFor(sb1Down(), value(C::DAinterval), value(C::ADinterval), value(C::Times),
                        value(C::Times1), value(C::Times2));
}

void TOptionModel::resetForTechnique() {
    press(OptionControl::SB1);
    setChecked(OptionControl::CPmode, false);
    CPmodeClick();
    setChecked(OptionControl::Cdata1, false);
    setChecked(OptionControl::Cdata2, false);
    setChecked(OptionControl::cSeldata, false);
    set(OptionControl::DAinterval, 1000);
    set(OptionControl::Times, 2);
}

void TOptionModel::setForSteps() {
    press(OptionControl::SB2);
    setChecked(OptionControl::CPmode, true);
    setChecked(OptionControl::Cdata1, false);
    setChecked(OptionControl::Cdata2, true);
    setChecked(OptionControl::cSeldata, false);
    set(OptionControl::ADinterval, 1000);
}

void TOptionModel::setStepPacing() {
    pacing_.pacingMode = 1;
    pacing_.pointInterval = 2 * value(OptionControl::DAinterval);
}

void TOptionModel::setForEightChannels() {
    press(OptionControl::SB2);
    setChecked(OptionControl::CPmode, false);
    setChecked(OptionControl::Cdata1, false);
    setChecked(OptionControl::Cdata2, false);
    setChecked(OptionControl::cSeldata, false);
    set(OptionControl::Times, 4);
}

void TOptionModel::CPmodeClick() {
    if (checked(C::CPmode)) {
        for (OptionControl control : {C::cSeldata, C::DAinterval1, C::DAinterval2, C::Times1, C::Times2})
            setEnabled(control, true);
        // The ratio is then the sum of the halves.
        setEnabled(C::Times, false);
        return;
    }
    for (OptionControl control : {C::VData1, C::VData2, C::Cdata1, C::Cdata2, C::cSeldata})
        setEnabled(control, false);
    set(C::DAinterval1, value(C::DAinterval));
    set(C::DAinterval2, value(C::DAinterval));
    setEnabled(C::DAinterval1, false);
    setEnabled(C::DAinterval2, false);
    setEnabled(C::Times, true);
    // Without pulses both halves of a point are equal.
    set(C::Times1, value(C::Times) / 2);
    set(C::Times2, value(C::Times) / 2);
    setEnabled(C::Times1, false);
    setEnabled(C::Times2, false);
    setChecked(C::Cdata1, false);
    setChecked(C::Cdata2, false);
    Cdata2Click();
}

void TOptionModel::Cdata2Click() {
    // A difference needs a sample from each half.
    const bool both = checked(C::Cdata1) && checked(C::Cdata2);
    setEnabled(C::Csubdata, both);
    if (!both) setChecked(C::Csubdata, false);
}

void TOptionModel::cSeldataClick() {
    const bool on = checked(C::cSeldata);
    for (OptionControl control : {C::VData1, C::VData2, C::Cdata1, C::Cdata2}) setEnabled(control, on);
}

void TOptionModel::TimesChange() {
    if (checked(C::CPmode)) return;
    // Without pulses a point is two equal halves, so the ratio is even.
    if (value(C::Times) % 2 != 0) set(C::Times, value(C::Times) - 1);
    set(C::Times1, value(C::Times) / 2);
    set(C::Times2, value(C::Times) / 2);
}

void TOptionModel::VData1Change() {
    const std::int64_t ad = value(C::ADinterval);
    if (ad <= 0 || ad > 1000) return;
    // Average over the last 20 ms of the half, a whole number of mains cycles at 50 Hz.
    const std::int64_t w = 20000 / ad;
    for (OptionControl window : {C::VData1, C::VData2}) {
        if (2 * maximum(window) > 3 * w) set(window, maximum(window) - w);
    }
}

void TOptionModel::ADinterval1Change() {
    if (!checked(C::cSeldata) && value(C::ADinterval1) < 4000)
        set(C::filter1, filterDepthForInterval(value(C::ADinterval1)));
}

void TOptionModel::FilterChange() {
    set(C::filter1, filterDepthForTime(static_cast<int>(value(C::Filter)), value(C::ADinterval)));
}

void TOptionModel::ADminChange() { adcLimit_ = adcLimitFor(static_cast<int>(value(C::ADmin))); }

void TOptionModel::FormCreate() { ADminChange(); }

}  // namespace halvex
