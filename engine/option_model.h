#pragma once
// TOptionModel: the values of the shared "Advanced Options " dialog without its widgets.
//
// The dialog holds the timing of the converter steps (DAC) and samples (ADC), the pulse sampling
// windows, the filter depth and the automatic-range switch. Every technique window reads it when it
// computes its waveform and when it turns samples into points, and several write their own values into
// it before a run. A value written from code runs the control's change handler exactly as an edit at
// the bench would, because the derived fields (pacing, point interval, filter depth) must always follow
// the intervals: `set` is the one place where a change is applied and its handler triggered.
//
// A handler runs only when its control's value actually changed, so a cascade (an interval handler
// writing another interval, whose handler writes the filter depth ...) settles once the values stop
// moving; a nesting guard stops a cascade that would not settle.
//
// Threads: user-interface thread only (the technique windows and the dialog).

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace halvex {

// The controls of the dialog, by their names.
enum class OptionControl : std::uint8_t {
    // 64-bit spin edits of the DAC intervals, us.
    DAinterval,
    DAinterval1,
    DAinterval2,
    // Spin edits.
    ADinterval,
    ADinterval1,
    ADinterval2,
    Times,
    Times1,
    Times2,
    Step,  // read-only, uV, computed by the sweep techniques
    Step1,
    Step2,
    VData1,
    VData2,
    filter1,  // filter depth in samples
    // Check boxes.
    CPmode,     // "Pulse mode"
    cSeldata,   // "Refine Data"
    Cdata1,     // "Aquire first at NO."
    Cdata2,     // "Aquire 2nd at NO."
    Csubdata,   // "Differential"
    Autorange,  // "Autorange"
    CheckBox1,  // "IR Compensation"
    Caccdata,   // "Accumulate"
    // Choices.
    Filter,  // filter time, item index 0 "1s" .. 7 "100ns"
    ADmin,   // ADC limit, item index 0 "50", 1 "100", 2 "200"
    // The two speed buttons of one group: value 1 = this one is down.
    SB1,
    SB2,
    // The read-only copy of the technique window's scan-rate text (`scanrateText`).
    Scanrate,
};
inline constexpr int kOptionControlCount = static_cast<int>(OptionControl::Scanrate) + 1;

// Items of the filter-time choice and of the ADC-limit choice, in list order.
inline constexpr std::array<const char*, 8> kFilterItems = {"1s",   "100ms", "10ms",   "1ms",
                                                            ".1ms", ".01ms", ".001ms", "100ns"};
inline constexpr std::array<const char*, 3> kAdminItems = {"50", "100", "200"};

// --- Timing arithmetic, without any control ------------------------------------------------------

// The instrument's timer word for a primary interval of `intervalUs`: prescaler in the high half, and
// a low half counting 12 per microsecond (of the prescaled interval) down from 65536.
std::uint32_t timerWord(std::int64_t intervalUs);

struct Pacing {
    std::int64_t pointInterval = 0;  // us
    std::int32_t stepMultiplier = 1;
    std::uint8_t pacingMode = 3;
    bool operator==(const Pacing&) const = default;
};
// How waveform points are paced: mode 3 one sample per half with single-sample halves, mode 2 DAC
// sub-steps inside an ADC interval (SB1 primary), mode 1 several ADC samples per DAC step.
Pacing pacingFor(bool sb1Down, std::int64_t daInterval, std::int64_t adInterval, std::int64_t times,
                 std::int64_t times1, std::int64_t times2);
// 20 ms worth of samples at the interval (the window the mains hum averages out over).
std::int64_t filterDepthForInterval(std::int64_t adIntervalUs);
// Twice the filter time of item `filterIndex` (0 = 1 s .. 7 = 100 ns), in samples of `adIntervalUs`.
std::int64_t filterDepthForTime(int filterIndex, std::int64_t adIntervalUs);
// ADC limit in us of the ADmin item (50, 100 or 200).
std::int32_t adcLimitFor(int adminIndex);

class TOptionModel {
public:
    // Every control at its default, then the creation handler (ADC limit from ADmin).
    TOptionModel();

    // --- Reading ------------------------------------------------------------------------------------
    // Number of a spin edit, check state (0/1) of a box or speed button, item index of a choice.
    std::int64_t value(OptionControl control) const;
    bool checked(OptionControl control) const { return value(control) != 0; }
    bool enabled(OptionControl control) const;
    std::int64_t minimum(OptionControl control) const;
    std::int64_t maximum(OptionControl control) const;
    const std::string& scanrateText() const { return scanrateText_; }
    bool sb1Down() const { return checked(OptionControl::SB1); }
    // Caption of a speed button: "X" when it is down, "=" otherwise.
    const char* speedButtonCaption(OptionControl button) const;

    // Derived fields.
    std::int64_t pointInterval() const { return pacing_.pointInterval; }
    std::int32_t stepMultiplier() const { return pacing_.stepMultiplier; }
    std::uint8_t pacingMode() const { return pacing_.pacingMode; }
    std::int32_t adcLimit() const { return adcLimit_; }
    // Timer word of the primary interval: DAinterval with SB1 down, else ADinterval.
    std::uint32_t tunit() const;

    // --- Changing (the controls' change handlers run) ---------------------------------------------
    // Stores the value (a spin edit clamps it to its range when minimum and maximum differ; a check
    // box takes 0/1; a choice ignores an index outside its items) and, when it changed, runs the
    // control's handler. SB1/SB2 with value 1 press that button (the other comes up); pressing a speed
    // button always runs its handler, as a click does.
    void set(OptionControl control, std::int64_t value);
    void setChecked(OptionControl control, bool on) { set(control, on ? 1 : 0); }
    void press(OptionControl speedButton) { set(speedButton, 1); }
    void setScanrateText(const std::string& text);
    // What every technique window does to the shared options when it opens: the DAC interval primary,
    // no pulses, no refined sampling, 1 ms steps with two samples each.
    void resetForTechnique();
    // The eight-channel models' sampling: the AD interval primary (SB2), no pulse mode, no acquire or
    // refine windows, Times 4.
    void setForEightChannels();
    // The potential-step techniques' sampling: the AD interval primary (SB2), pulse mode on with the
    // second acquire box, no refined sampling, a 1 ms sample interval.
    void setForSteps();
    // What a step programme plays, written by the step techniques' start: pacing mode 1, a point of twice
    // the DAC interval. The next change of an interval recomputes both as usual.
    void setStepPacing();

    // Called after every stored change of a control's value, enabling, range or caption, for the dialog
    // to show it. Not called for a value that stayed the same.
    std::function<void(OptionControl)> onControlChanged;

    // The handlers, by their names (public: the technique windows run some of them directly).
    void SB2Click();
    void CPmodeClick();
    void Cdata2Click();
    void cSeldataClick();
    void TimesChange();
    void VData1Change();
    void ADinterval1Change();
    void FilterChange();
    void ADminChange();
    void FormCreate();

private:
    struct Control {
        std::int64_t value = 0;
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
        bool enabled = true;
    };
    Control& at(OptionControl control) { return controls_[static_cast<std::size_t>(control)]; }
    const Control& at(OptionControl control) const { return controls_[static_cast<std::size_t>(control)]; }
    void setEnabled(OptionControl control, bool on);
    void setMaximum(OptionControl control, std::int64_t maximum);
    void runHandler(OptionControl control);
    void notify(OptionControl control);

    std::array<Control, kOptionControlCount> controls_{};
    std::string scanrateText_ = "0";
    Pacing pacing_{};
    std::int32_t adcLimit_ = 200;
    int nesting_ = 0;
};

}  // namespace halvex
