#pragma once
// The timed accessory sequences of the workstation, without widgets: the high-voltage supply (sample,
// then separation voltage), microfluidic sampling (the two voltages repeated around a run), the
// rotating disk electrode, and the pretreatment of the electrode before a run (up to two depositions
// and a rest). Each dialog of accessories/ holds one of these, feeds it its fields as typed, calls
// `tick` once a second while `running()`, and shows what it holds.
//
// The accessories are driven through the instrument's command set:
//   - the 12-bit auxiliary converter (`setDAC12A`) carries the high voltage (volts x hvScale / 1000)
//     and the rotator's level (rpm / 1000 + 0.8); it is always written twice in a row, and 0 twice
//     switches it off;
//   - the switch commands 194 (on) and 195 (off) pick the high-voltage path (194 the sample voltage,
//     195 the separation voltage) and drive the stirrer.
//
// Fields: a time or voltage that does not hold an integer is reported (the integer-conversion message
// and a line naming the field) when the sequence reads it, and the sequence then stays as it was:
// every value a step needs is read before the step changes anything.
//
// Threads: user-interface thread only. Ownership: the sequences refer to the instrument component,
// which outlives them; the callbacks are the dialog's.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/channel_mode.h"

namespace halvex {

class Tuqor;

// The integer a field holds, as the platform converts it (blanks around it allowed); otherwise the
// conversion message, "'<text>' is not a valid integer value", and a line naming the field, and nothing.
std::optional<int> readIntegerField(const QString& text, const QString& caption);

// What every sequence reaches outside itself.
struct AccessoryLinks {
    Tuqor* uqor = nullptr;
    std::uint16_t model = 0;
    // The pauses between commands (20 ms, 100 ms, 200 ms); tests record instead of sleeping.
    std::function<void(int milliseconds)> wait;
    // The technique window's run: its start hook and its stop.
    std::function<void()> startRun;
    std::function<void()> stopRun;
};

// The highest level (V) the 12-bit auxiliary converter holds: its word 4095 (level x 4 / vref x 2048).
// A higher level would lose its bits above 11 and reach the converter as a low one.
double auxiliaryTop(const Tuqor& uqor);
// The auxiliary converter written twice, as the accessories always do; a level above the top is held
// at the top (true when it was), never wrapped.
bool writeAuxiliaryTwice(Tuqor& uqor, double level);
// The highest speed (rpm) and high voltage (V) the converter's top gives.
int highestRotatorSpeed(const Tuqor& uqor);
int highestHighVoltage(const Tuqor& uqor);
// A level the converter cannot reach, said by the field that asked for it: "<caption>: <value> <unit> is
// beyond the instrument's converter; held at the highest it reaches, <highest> <unit>."
void showLevelHeld(const QString& caption, int value, const char* unit, int highest);
// The converter level of a high voltage (V).
double highVoltageLevel(const Tuqor& uqor, int volts);
// The rotator's level of a speed (rpm): rpm / 1000 + 0.8.
double rotatorLevel(int rpm);

// The stirrer behind the switch commands (models 13 and 15), through the program-wide flag StirrerOn.
// The toggle: model 13 (a pulsed remote stirrer) gets 194, 100 ms, 195 whatever the state; model 15
// gets 195 when the flag is set and 194 when it is clear; on every model the flag flips.
void stirrerToggle(std::uint8_t& stirrerOn, const AccessoryLinks& links);
// On acts only while the flag is clear, off only while it is set.
void stirrerSwitchOn(std::uint8_t& stirrerOn, const AccessoryLinks& links);
void stirrerSwitchOff(std::uint8_t& stirrerOn, const AccessoryLinks& links);
// The models whose stirrer the switch commands drive.
inline bool modelHasStirrer(std::uint16_t model) { return model == 13 || model == 15; }

// "Hi Voltage Setup": the sample voltage for Time1 seconds, then the separation voltage for Time2.
class HighVoltageSequence {
public:
    struct Fields {
        QString hv1 = QStringLiteral("600"), hv2 = QStringLiteral("600");
        QString time1 = QStringLiteral("10"), time2 = QStringLiteral("200");
    };
    explicit HighVoltageSequence(AccessoryLinks links) : links_(std::move(links)) {}

    // "Start": false when a field it reads does not convert (nothing changed).
    bool start();
    void stop();
    void tick();
    // The bare switch (the dialog's CheckBox1): 194 ticked, 195 not.
    void setSwitch(bool on);

    Fields fields;
    int passed1 = 0, passed2 = 0;
    std::uint8_t hvPhase = 0;  // 0 sample, 1 separate
    bool running() const { return running_; }

private:
    AccessoryLinks links_;
    bool running_ = false;
};

// "Microfluidic": the technique's run with the sample and separation voltages alternating, Repeattimes
// times each.
class SamplingSequence {
public:
    struct Fields {
        QString hv1 = QStringLiteral("600"), hv2 = QStringLiteral("600");
        QString time1 = QStringLiteral("5"), time2 = QStringLiteral("200");
        QString repeats = QStringLiteral("3");
    };
    explicit SamplingSequence(AccessoryLinks links) : links_(std::move(links)) {}

    bool start();
    void stop();
    void tick();

    Fields fields;
    int passed1 = 0, passed2 = 0;
    int passing = 0;  // the sample-and-separate period under way (1-based), 0 idle
    std::uint8_t sampPhase = 0;
    bool running() const { return running_; }

private:
    AccessoryLinks links_;
    bool running_ = false;
};

// "RDE Setup": the disk turned at its speed for Time1 seconds.
class RdeSequence {
public:
    struct Fields {
        QString rpm = QStringLiteral("2000");
        QString time1 = QStringLiteral("10");
    };
    explicit RdeSequence(AccessoryLinks links) : links_(std::move(links)) { speedChanged(); }

    // The speed field changed: rdeLevel follows it (a text that is no integer keeps the last level; it
    // is reported when the sequence starts).
    void speedChanged();
    bool start();
    void stop();
    void tick();
    // The rotator's start on the cell (the pretreatment's): 4 twice, 200 ms, the level twice.
    void spinUp();

    Fields fields;
    int passed1 = 0;
    double rdeLevel = 0;
    bool running() const { return running_; }

private:
    AccessoryLinks links_;
    bool running_ = false;
};

// "Pretreatment": deposition at VDepositE for VStartTime seconds, an optional second deposition at
// VDepositE2, an optional rest, then the technique's run.
class PretreatmentSequence {
public:
    struct Fields {
        int depositE = -1300, depositTime = 120;
        int depositE2 = -1200, depositTime2 = 0;
        int restTime = 0;
    };
    // What the pretreatment reads of the rest of the program.
    struct Context {
        std::function<bool()> dummy;        // the technique window's "Dummy" box
        std::function<void()> initchannel;  // the multi-channel start (models 8, 14)
        std::function<std::array<ChannelMode, 8>()> channelModes;
        // The RDE dialog's auto1 is ticked and the RDE Setup item enabled.
        std::function<bool()> rdeAuto;
        std::function<double()> rdeLevel;
        std::uint8_t* stirrerOn = nullptr;  // the program-wide StirrerOn
    };
    PretreatmentSequence(AccessoryLinks links, Context context)
        : links_(std::move(links)), context_(std::move(context)) {}

    // The Start button: "Start" starts, "Stop" stops.
    void startClick();
    void start();
    void stop();
    void tick();

    Fields fields;
    int passed = 0, passed2 = 0, passedRest = 0;
    std::uint8_t prePhase = 0;  // 0 first deposition, 1 second deposition, 2 rest, 3 done
    bool running() const { return running_; }

private:
    void deposit(int millivolts);
    void rdeOffWhenAuto();
    void stirrerOff();
    void finish();

    AccessoryLinks links_;
    Context context_;
    bool running_ = false;
};

}  // namespace halvex
