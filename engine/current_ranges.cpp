/*
 * Turns an instrument model and a range code into the current range to select: its full scale, its
 * list label and the hardware setting. Codes 3 (1A) to 39 (1pA) step down through 10, 5 and 2 in
 * each decade, so a higher code is a smaller current. Constant tables give each model its rule,
 * code span and hardware cap; planRange finds the table through modelRanges and applies the rule.
 * The tables are built at program start, so static initialisers elsewhere must not depend on them.
 */
#include "engine/current_ranges.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvex {

namespace {

constexpr int kLowestHardware = 3;

ModelRanges makeRanges(RangeRule rule, int offset, int first, int last, int cap, std::optional<int> limit,
                       std::vector<std::uint8_t> byCode = {}) {
    ModelRanges r;
    r.rule = rule;
    r.codeOffset = offset;
    r.firstCode = first;
    r.lastCode = last;
    r.hardwareCap = cap;
    r.potentialLimit = limit;
    r.hardwareByCode = std::move(byCode);
    return r;
}

// Hardware codes of model 11 for codes 10 (5mA) .. 39 (1pA): its ranges are not a regular ladder.
std::vector<std::uint8_t> model11Table() {
    // Runs of (count, hardware code): codes 10 to 14 give 3, 15 to 19 give 4, and so on up to 33
    // to 39, which give 8. The counts must add up to 30, one entry per code, because planRange
    // indexes the result by code - firstCode.
    std::vector<std::uint8_t> h;
    for (auto [count, code] :
         std::array<std::pair<int, std::uint8_t>, 6>{{{5, 3}, {5, 4}, {4, 5}, {5, 6}, {4, 7}, {7, 8}}})
        h.insert(h.end(), static_cast<std::size_t>(count), code);
    return h;
}
// Model 14 (eight channels, 5mA .. 1uA): two labels per hardware range after the first three.
std::vector<std::uint8_t> model14Table() { return {3, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8}; }

// For a model number without a table. rangeLabels still lists codes 10 to 30 for it, while
// rangeCodeOfIndex returns nullopt and planRange an untouched default plan.
const ModelRanges kNone = makeRanges(RangeRule::None, 0, 10, 30, 0, std::nullopt);
const ModelRanges kLadder20mA = makeRanges(RangeRule::DivThree, 8, 8, 39, 11, 9600);
const ModelRanges kLadder5mA4800 = makeRanges(RangeRule::DivThreeLessTwo, 10, 10, 30, 8, 4800);
const ModelRanges kLadder5mA9600 = makeRanges(RangeRule::DivThreeLessTwo, 10, 10, 30, 8, 9600);
const ModelRanges kModel8 = makeRanges(RangeRule::DivThreeLessTwo, 10, 10, 21, 7, 4800);
const ModelRanges kModel11 = makeRanges(RangeRule::ByLabel, 10, 10, 39, 8, 4800, model11Table());
const ModelRanges kModel14 = makeRanges(RangeRule::ByLabel, 10, 10, 21, 8, 4800, model14Table());
const ModelRanges kBooster = makeRanges(RangeRule::Booster, 3, 3, 39, 8, 9600);
const ModelRanges kExternal = makeRanges(RangeRule::ExternalUnit, 3, 3, 39, 8, 9600);

}  // namespace

const ModelRanges& modelRanges(std::uint16_t model) {
    switch (model) {
        case 1:
        case 2:
        case 3:
        case 6:
        case 7:
            return kLadder20mA;
        case 4:
        case 5:
        case 12:
        case 13:
        case 15:
            return kLadder5mA4800;
        case 18:
            return kLadder5mA9600;
        case 8:
            return kModel8;
        case 11:
            return kModel11;
        case 14:
            return kModel14;
        case 9:
        case 10:
            return kBooster;
        case 16:
        case 17:
            return kExternal;
        default:
            return kNone;
    }
}

// In uA. Code 10: e = 5 - 7 / 3 = 3 and 10 % 3 = 1 picks 5, hence 5 x 10^3 uA, 5mA. The second
// remainder keeps the index within 0 .. 2 for a negative code.
double rangeFullScale(int code) {
    static constexpr double kMantissa[] = {10.0, 5.0, 2.0};
    const int e = 5 - (code - 3) / 3;
    const double m = kMantissa[((code % 3) + 3) % 3];
    // A division by an exact power of ten rounds once, so 1pA is the double nearest 1e-6 uA.
    return e >= 0 ? m * std::pow(10.0, e) : m / std::pow(10.0, -e);
}

std::string rangeLabel(int code) {
    if (code < 3 || code > 39) return {};
    struct Unit {
        double uA;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{1e6, "A"}, {1e3, "mA"}, {1.0, "uA"}, {1e-3, "nA"}, {1e-6, "pA"}};
    const double fs = rangeFullScale(code);
    // The first unit that fits wins, so the units must stay in descending order. The 0.999 leaves
    // room for rounding: code 12, 1000 uA, reads 1mA.
    for (const Unit& u : kUnits)
        if (fs >= u.uA * 0.999) return std::to_string(std::lround(fs / u.uA)) + u.name;
    return {};
}

std::vector<std::string> rangeLabels(std::uint16_t model) {
    const ModelRanges& r = modelRanges(model);
    std::vector<std::string> labels;
    for (int code = r.firstCode; code <= r.lastCode; ++code) labels.push_back(rangeLabel(code));
    return labels;
}

std::optional<int> rangeCodeOfIndex(std::uint16_t model, int index) {
    const ModelRanges& r = modelRanges(model);
    if (r.rule == RangeRule::None) return std::nullopt;
    // The index is not checked against the list, so the code is a listed one only for an index
    // from 0 to the label count less one.
    return index + r.codeOffset;
}

namespace {

// Code 10 would give 8 / 3 = 2, below the first hardware range, so it shares 3 with codes 11 to
// 13. Code 14 starts 4, and a cap of 8 holds from code 26 on.
int divThreeLessTwo(int code, int cap) { return std::min(code == 10 ? 3 : (code - 2) / 3, cap); }

}  // namespace

RangePlan planRange(std::uint16_t model, int code) {
    const ModelRanges& r = modelRanges(model);
    RangePlan plan;
    if (r.rule == RangeRule::None) return plan;
    plan.fullScale = rangeFullScale(code);
    int h = kLowestHardware;
    switch (r.rule) {
        case RangeRule::None:
            break;
        case RangeRule::DivThree:
            // Code 8 is raised to 3 for the same reason (8 / 3 = 2); the cap of 11 is reached at
            // code 33.
            h = std::min(code == 8 ? 3 : code / 3, r.hardwareCap);
            break;
        case RangeRule::DivThreeLessTwo:
            h = divThreeLessTwo(code, r.hardwareCap);
            break;
        case RangeRule::ByLabel:
            // A code outside the table keeps the lowest hardware range instead of reading past its
            // ends.
            if (code >= r.firstCode && code <= r.lastCode)
                h = r.hardwareByCode[static_cast<std::size_t>(code - r.firstCode)];
            break;
        case RangeRule::Booster:
            if (code <= 9) {
                h = 4;
                plan.booster = code <= 7 ? BoosterSwitch::In1A : BoosterSwitch::In10mA;
            } else {
                h = divThreeLessTwo(code, r.hardwareCap);
                plan.booster = BoosterSwitch::Out;
            }
            plan.doubleGain = true;
            break;
        case RangeRule::ExternalUnit: {
            // Each external range spans two hardware ranges, 4 for even d and 5 for odd. Code 12:
            // d = 3, so external range 1 with hardware 5; code 14: d = 4, so external range 2 with
            // hardware 4.
            const int d = std::max(0, (code - 2) / 3);
            h = d % 2 == 1 ? 5 : 4;
            plan.externalRange = static_cast<std::uint8_t>(std::min(d / 2, 255));
            plan.resendAlways = true;
            break;
        }
    }
    // A code above a list's top would give a hardware code below the first range; the instrument's
    // range index (h - 3) cannot be negative.
    plan.hardware = static_cast<std::uint8_t>(std::max(h, kLowestHardware));
    // Decided by model number, since model 8 shares its rule with models that do not set this.
    plan.channelRanges = model == 8 || model == 14;
    return plan;
}

}  // namespace halvex
