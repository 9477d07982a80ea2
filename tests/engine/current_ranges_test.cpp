// The current ranges of each model: the list a model offers, and for each label the full scale, the
// hardware range and the booster or external-unit switching.
#include "engine/current_ranges.h"
#include "engine/expbase_logic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvex {
namespace {

// What one model's label list must look like: its length and its two ends. Models 0 and 99 expect
// the same 21 labels as model 4, so a model number without a list of its own still gets a usable
// one.
struct ListCase {
    std::uint16_t model;
    std::size_t count;
    const char* first;
    const char* last;
};

TEST(CurrentRangesTest, EachModelListsItsLadder) {
    const ListCase cases[] = {
        {1, 32, "20mA", "1pA"}, {7, 32, "20mA", "1pA"},  {9, 37, "1A", "1pA"},   {17, 37, "1A", "1pA"},
        {4, 21, "5mA", "1nA"},  {18, 21, "5mA", "1nA"},  {8, 12, "5mA", "1uA"},  {14, 12, "5mA", "1uA"},
        {11, 30, "5mA", "1pA"}, {0, 21, "5mA", "1nA"},   {99, 21, "5mA", "1nA"},
    };
    for (const ListCase& c : cases) {
        const std::vector<std::string> labels = rangeLabels(c.model);
        // The size is asserted, not just expected, because front() and back() on an empty list
        // would be undefined.
        ASSERT_EQ(labels.size(), c.count) << "model " << c.model;
        EXPECT_EQ(labels.front(), c.first) << "model " << c.model;
        EXPECT_EQ(labels.back(), c.last) << "model " << c.model;
    }
    // Count and ends cannot show a swapped pair in between, so the order of the first nine labels
    // is pinned too. Taking nine is within bounds because the loop has already asserted 37 labels
    // for model 9.
    const std::vector<std::string> ladder = rangeLabels(9);
    const std::vector<std::string> head(ladder.begin(), ladder.begin() + 9);
    EXPECT_EQ(head, (std::vector<std::string>{"1A", "500mA", "200mA", "100mA", "50mA", "20mA", "10mA", "5mA", "2mA"}));
}

// The full scale is in microamps, so 20mA is 20000. Rows that leave out the last two fields expect
// no booster switching and, through -1, no external range; 0 is a real external range.
struct PlanCase {
    std::uint16_t model;
    const char* label;
    double fullScaleUA;
    int hardware;
    BoosterSwitch booster = BoosterSwitch::None;
    int externalRange = -1;
};

// Gives the label's position in the model's own list, or -1 when the model does not offer it;
// callers have to rule out -1 before using it as an index.
int indexOf(std::uint16_t model, const std::string& label) {
    const std::vector<std::string> labels = rangeLabels(model);
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == label) return static_cast<int>(i);
    return -1;
}

TEST(CurrentRangesTest, EachLabelUsesItsHardwareRange) {
    using B = BoosterSwitch;
    // The same label can need different hardware: 200uA is range 4 on model 4 but 3 on model 11.
    // The rows for models 9 and 10 sit on both sides of the booster's switch points, 50mA to 20mA
    // and 10mA to 5mA.
    const PlanCase cases[] = {
        {1, "20mA", 20000, 3},     {1, "2mA", 2000, 3},        {1, "1mA", 1000, 4},        {1, "10uA", 10, 6},
        {1, "1nA", 0.001, 10},     {1, "100pA", 1e-4, 11},     {1, "1pA", 1e-6, 11},       {4, "5mA", 5000, 3},
        {4, "500uA", 500, 3},      {4, "200uA", 200, 4},       {4, "1nA", 0.001, 8},       {18, "20nA", 0.02, 8},
        {8, "1uA", 1, 6},          {11, "200uA", 200, 3},      {11, "100uA", 100, 4},      {11, "2uA", 2, 5},
        {11, "5nA", 0.005, 6},     {11, "200pA", 2e-4, 7},     {11, "1pA", 1e-6, 8},       {14, "1mA", 1000, 3},
        {14, "500uA", 500, 4},     {14, "2uA", 2, 7},          {14, "1uA", 1, 8},
        {9, "1A", 1e6, 4, B::In1A},        {9, "50mA", 50000, 4, B::In1A},  {10, "20mA", 20000, 4, B::In10mA},
        {9, "10mA", 10000, 4, B::In10mA},  {9, "5mA", 5000, 3, B::Out},     {9, "200uA", 200, 4, B::Out},
        {10, "1pA", 1e-6, 8, B::Out},
        {16, "1A", 1e6, 4, B::None, 0},    {16, "500mA", 5e5, 4, B::None, 0}, {17, "200mA", 2e5, 5, B::None, 0},
        {16, "20mA", 20000, 4, B::None, 1}, {17, "5mA", 5000, 4, B::None, 1}, {16, "1mA", 1000, 5, B::None, 1},
        {16, "1pA", 1e-6, 4, B::None, 6},
    };
    for (const PlanCase& c : cases) {
        const int index = indexOf(c.model, c.label);
        ASSERT_GE(index, 0) << c.model << " " << c.label;
        const std::optional<int> code = rangeCodeOfIndex(c.model, index);
        ASSERT_TRUE(code.has_value());
        // Going back from code to label catches a shift between list and codes. On model 4, for
        // example, 5mA is index 0 but code 10, since codes count from 1A at 3.
        EXPECT_EQ(rangeLabel(*code), c.label);
        const RangePlan plan = planRange(c.model, *code);
        EXPECT_DOUBLE_EQ(plan.fullScale, c.fullScaleUA) << c.model << " " << c.label;
        EXPECT_EQ(plan.hardware, c.hardware) << c.model << " " << c.label;
        EXPECT_EQ(plan.booster, c.booster) << c.model << " " << c.label;
        EXPECT_EQ(plan.externalRange.has_value(), c.externalRange >= 0) << c.model << " " << c.label;
        if (plan.externalRange) {
            EXPECT_EQ(*plan.externalRange, c.externalRange) << c.model << " " << c.label;
        }
        EXPECT_EQ(plan.resendAlways, c.model == 16 || c.model == 17);
        EXPECT_EQ(plan.channelRanges, c.model == 8 || c.model == 14);
    }
}

// planRange still returns a plan for a code the model does not offer.
TEST(CurrentRangesTest, CodesOutsideAModelsTableKeepTheLowestRange) {
    EXPECT_EQ(planRange(11, 5).hardware, 3);   // 200mA: not a range of model 11
    EXPECT_EQ(planRange(14, 30).hardware, 3);  // 1nA: below model 14's list
    EXPECT_EQ(planRange(1, 3).hardware, 3);    // 1A on a 20mA model: no range index below the first
    EXPECT_EQ(planRange(0, 10).hardware, 0);   // model 0 selects nothing
    // Model 0 does list labels, yet no index of 0 yields a code, so the optional has to be tested
    // before use.
    EXPECT_FALSE(rangeCodeOfIndex(0, 0).has_value());
}

// Three codes make a decade: from code 3 to code 39 is 36 codes, twelve decades, hence 1e6 down to
// 1e-6 microamps. Codes 2 and 40 lie just outside and have an empty label.
TEST(CurrentRangesTest, FullScaleFollowsTheOneTwoFiveLadder) {
    EXPECT_EQ(rangeFullScale(3), 1e6);
    EXPECT_EQ(rangeFullScale(8), 20000);
    EXPECT_EQ(rangeFullScale(10), 5000);
    EXPECT_EQ(rangeFullScale(39), 1e-6);
    EXPECT_EQ(rangeLabel(2), "");
    EXPECT_EQ(rangeLabel(40), "");
}

// The current is in microamps; the flag decides whether the second value is shown as seconds or
// volts.
struct LcdCase {
    double current;
    double second;
    bool time;
    const char* line;
};

// Each line is two fields of eight characters, unit included. From the milliamp decades on the
// current is divided by 1000, so -1500 reads -1.500mA. A value too small or too large leaves its
// digits blank but keeps the unit and the width, while an exact zero still prints 0.000.
TEST(ExpbaseLogicTest, LcdLineKeepsSixteenCharactersAcrossTheDecades) {
    const LcdCase cases[] = {
        {12.5, 0.5, false, " 0.5000V 12.50uA"},  {0.25, -1.25, false, "-1.2500V 0.250uA"},
        {0, 12.0, true, "12.0000s 0.000uA"},     {250.0, 0.0, false, " 0.0000V 250.0uA"},
        {-1500.0, 1.0, false, " 1.0000V-1.500mA"}, {25000.0, 1.0, false, " 1.0000V 25.00mA"},
        {500000.0, 1.0, false, " 1.0000V 500.0mA"}, {2000000.0, 1.0, false, " 1.0000V  2000mA"},
        {0.00002, 1.0, false, " 1.0000V      uA"}, {3e8, 1.0, false, " 1.0000V      mA"},
    };
    for (const LcdCase& c : cases) EXPECT_EQ(lcdLine(c.current, c.second, c.time), c.line) << c.current;
}

// The increment is a power of ten one decade below that of the span: 0 to 200 has a span in the
// hundreds and gets 10.
TEST(ExpbaseLogicTest, ZoomIncrementGivesAboutTenLabels) {
    EXPECT_DOUBLE_EQ(zoomIncrement(-1, 1), 0.1);
    EXPECT_DOUBLE_EQ(zoomIncrement(0, 200), 10);
    EXPECT_DOUBLE_EQ(zoomIncrement(-10000, 10000), 1000);
    EXPECT_DOUBLE_EQ(zoomIncrement(3, 3), 1);       // no span: 10^0
    EXPECT_DOUBLE_EQ(zoomIncrement(2, 0), 0.01);    // reversed: 10^-2
    // A NaN limit has to come out as a plain 0; a NaN result would fail here, as it equals
    // nothing.
    EXPECT_EQ(zoomIncrement(0, std::nan("")), 0);
}

}  // namespace
}  // namespace halvex
