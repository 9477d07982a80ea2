#pragma once
// The current ranges of each model as data: which labels a model's range list offers, how a list index
// becomes a range code, which hardware range a code uses, how the power booster (models 9, 10) and the
// external range unit (models 16, 17) are switched, and the potential limits of the model.
//
// A range code names one label of the 1-2-5 ladder: 3 = 1A, 4 = 500mA, 5 = 200mA, 6 = 100mA, 7 = 50mA,
// 8 = 20mA, ... 39 = 1pA. Hardware range codes start at 3 (the instrument's range index is h - 3), so
// no hardware code is 0.
//
// Plain functions without Qt; the experiment window sends what `planRange` says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// How a model's hardware range is chosen from a range code.
enum class RangeRule : std::uint8_t {
    None,             // model 0: no range list of its own, nothing is sent
    DivThree,         // h = code div 3 (3 for code 8), capped
    DivThreeLessTwo,  // h = (code - 2) div 3 (3 for code 10), capped
    ByLabel,          // a table label -> h; a code outside it keeps the lowest h (3)
    Booster,          // models 9, 10: 1A .. 10mA through the booster (h = 4), below it as DivThreeLessTwo
    ExternalUnit,     // models 16, 17: h 4/5 alternating, the external unit's range d div 2
};

struct ModelRanges {
    RangeRule rule = RangeRule::None;
    int codeOffset = 0;   // range code = list index + offset
    int firstCode = 10;   // code of the first label of the list
    int lastCode = 30;    // code of the last label
    int hardwareCap = 8;  // largest hardware code
    // Potential limits of the initial, final and vertex potentials in mV; unset = the form's own.
    std::optional<int> potentialLimit;
    // ByLabel: the hardware code of each code firstCode .. lastCode.
    std::vector<std::uint8_t> hardwareByCode;
};

// The range data of a model code (0 and unknown codes: RangeRule::None with the form's 21 labels).
const ModelRanges& modelRanges(std::uint16_t model);

// Text of a range code ("20mA", "500uA", "1pA"); empty outside 3..39.
std::string rangeLabel(int code);
// The labels a model's list offers, in list order.
std::vector<std::string> rangeLabels(std::uint16_t model);
// The full scale of a range code in uA: 10^e times 10, 5 or 2 for code mod 3 = 0, 1, 2.
double rangeFullScale(int code);
// Range code of a list index, or nothing for model 0 (its list selects nothing).
std::optional<int> rangeCodeOfIndex(std::uint16_t model, int index);

// What the booster does for a label (models 9 and 10).
enum class BoosterSwitch : std::uint8_t { None, In1A, In10mA, Out };

struct RangePlan {
    double fullScale = 0;       // uA
    std::uint8_t hardware = 0;  // hardware code h (0 = nothing to select)
    BoosterSwitch booster = BoosterSwitch::None;
    // External range unit: the range index EXTIVRange gets (d div 2); nothing on other models.
    std::optional<std::uint8_t> externalRange;
    // Models 16 and 17 send the range again on every selection, changed or not.
    bool resendAlways = false;
    // Models 9 and 10 double the range gain after a hardware range change.
    bool doubleGain = false;
    // Models 8 and 14 set each channel's range too.
    bool channelRanges = false;
};

// The plan of a range code for a model (RangeRule::None: hardware 0, nothing to send).
RangePlan planRange(std::uint16_t model, int code);

}  // namespace halvex
