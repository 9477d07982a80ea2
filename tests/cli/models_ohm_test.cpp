// Every instrument model on the simulated workstation's resistor, as a chemist with that model runs
// it through halvex-run: each technique family the model offers (sweep, step, pulse, current-controlled)
// on current ranges across its list, the power booster's and the external range unit's among them,
// reads Ohm's law. The resistor of each case is chosen so that the current fills a good part of the
// range, so that a wrong gain, sign or scale shows as a gross error and the converter's resolution stays
// far below the tolerance.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/runner_support.h"

namespace {

// The ranges each model's list offers, in list order, as the instrument's manual lists them.
const std::vector<std::string> k20mAto1pA{"20mA",  "10mA",  "5mA",  "2mA",  "1mA",  "500uA", "200uA", "100uA",
                                          "50uA",  "20uA",  "10uA", "5uA",  "2uA",  "1uA",   "500nA", "200nA",
                                          "100nA", "50nA",  "20nA", "10nA", "5nA",  "2nA",   "1nA",   "500pA",
                                          "200pA", "100pA", "50pA", "20pA", "10pA", "5pA",   "2pA",   "1pA"};
std::vector<std::string> from(const char* first, const std::vector<std::string>& list) {
    return {std::find(list.begin(), list.end(), first), list.end()};
}
std::vector<std::string> upTo(const char* last, const std::vector<std::string>& list) {
    return {list.begin(), std::find(list.begin(), list.end(), last) + 1};
}
std::vector<std::string> rangesOf(int model) {
    switch (model) {
        case 1:
        case 2:
        case 3:
        case 6:
        case 7:
            return k20mAto1pA;
        case 9:
        case 10:
        case 16:
        case 17: {
            std::vector<std::string> booster{"1A", "500mA", "200mA", "100mA", "50mA"};
            booster.insert(booster.end(), k20mAto1pA.begin(), k20mAto1pA.end());
            return booster;
        }
        case 8:
        case 14:
            return upTo("1uA", from("5mA", k20mAto1pA));
        case 11:
            return from("5mA", k20mAto1pA);
        default:  // 4, 5, 12, 13, 15, 18
            return upTo("1nA", from("5mA", k20mAto1pA));
    }
}

// The families each model offers.
struct Families {
    bool pulse;
    const char* currentControlled;  // "CP", "ECP" or none
};
Families familiesOf(int model) {
    switch (model) {
        case 4:
        case 9:
        case 16:
            return {false, nullptr};
        case 3:
        case 8:
        case 14:
            return {true, nullptr};
        case 1:
        case 2:
        case 6:
        case 7:
        case 10:
        case 17:
            return {true, "CP"};
        default:  // 5, 11, 12, 13, 15, 18
            return {true, "ECP"};
    }
}
bool booster(int model) { return model == 9 || model == 10 || model == 16 || model == 17; }

// A range label's full scale in uA ("20mA" -> 20000).
double fullScaleOf(const std::string& label) {
    const double number = std::stod(label);
    const std::string unit = label.substr(label.find_first_not_of("0123456789"));
    return number * (unit == "A"    ? 1e6
                     : unit == "mA" ? 1e3
                     : unit == "uA" ? 1.0
                     : unit == "nA" ? 1e-3
                                    : 1e-6);
}

// The ranges a model's cases run on: its largest, one in the middle and a small one, and on the booster
// models the 10 mA shunt's 20mA as well. The simulated instrument's resistors are those of the shipped
// calibration, a six-resistor instrument's decades (R1 1 kOhm .. R6 100 MOhm), and some labels of other
// products end earlier on them: product 4099 (models 1, 2, 3, 6, 7) reads 20mA to 2mA through R1, where
// the converter ends at 5 mA; model 14 reads 100uA on R3 and 1uA on R6, where it ends at 50 uA and 50 nA.
// Those models run on the labels their resistors span.
std::vector<std::string> rangesToRun(int model) {
    if (booster(model)) return {"1A", "20mA", "200uA", "1uA"};
    if (model == 14) return {"5mA", "200uA", "50uA"};
    return {"5mA", "200uA", "1uA"};
}

enum class Family { Sweep, Step, Charge, Pulse, Current, Emulated };

struct Case {
    int model = 0;
    Family family = Family::Sweep;
    std::string technique;
    QStringList sets;
    double ohms = 0;
    const char* speed = "max";
    // What each row must read: the current (uA) of a sweep's potential, or a constant for a stage.
    double fullScale = 0;  // uA, of the range (sweep, step, pulse)
    double amps = 0;       // the requested current (current-controlled)
    std::string label;     // the range or the current, for the failure messages
};

std::string describe(const Case& c) {
    return "model " + std::to_string(c.model) + " " + c.technique + " " + c.label;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (int model = 1; model <= 18; ++model) {
        const Families families = familiesOf(model);
        for (const std::string& range : rangesToRun(model)) {
            const double fs = fullScaleOf(range);
            const QString rangeLine = QString::fromStdString("Current Range:" + range);
            // 0 -> 1 V -> -1 V on a resistor that takes half the range at the vertices.
            out.push_back({model,
                           Family::Sweep,
                           "CV",
                           {rangeLine, QStringLiteral("Segments:2"), QStringLiteral("Filter Depth:0")},
                           2e6 / fs,
                           "max",
                           fs,
                           0,
                           range});
            // -0.5 V for a second, then +0.5 V: half the range either way; and the same steps
            // integrated, on the models whose currents take the booster's or the external unit's
            // factors and on one without either as the reference.
            const auto steps = [&](Family family, const char* technique) {
                out.push_back({model,
                               family,
                               technique,
                               {rangeLine, QStringLiteral("Initial Potential:-500mV"),
                                QStringLiteral("Final Potential:500mV")},
                               1e6 / fs,
                               "max",
                               fs,
                               0,
                               range});
            };
            steps(Family::Step, "CA");
            if (booster(model) || model == 5) steps(Family::Charge, "CC");
            // -100 mV to 100 mV in pulses of 50 mV: the window currents stay within three quarters of the
            // range; the difference is a quarter of it.
            if (families.pulse)
                out.push_back({model,
                               Family::Pulse,
                               "DPV",
                               {rangeLine, QStringLiteral("Initial Potential:-100mV"),
                                QStringLiteral("Final Potential:100mV")},
                               0.2e6 / fs,
                               "max",
                               fs,
                               0,
                               range});
        }
        if (!families.currentControlled) continue;
        if (std::string(families.currentControlled) == "CP") {
            // The booster's 10 mA and 1 A shunts and the external unit's three decades; the instrument's
            // own galvanostat on its 1 kOhm R1 (see rangesToRun), where +-2 mA keeps the setpoint's step
            // from one stage to the other within the converter's 5 V. Each current drives 0.5 V through
            // its resistor. The
            // chronopotentiometry's switch onto the cell comes after its start, so it runs at a speed at
            // which the start's host pauses stay short on the instrument's clock.
            const std::vector<const char*> currents =
                booster(model) ? std::vector<const char*>{"0.2mA", "1mA", "25mA", "100mA"}
                               : std::vector<const char*>{"0.2mA", "1mA", "2mA"};
            for (const char* current : currents) {
                const double amps = std::stod(current) / 1e3;
                out.push_back(
                    {model,
                     Family::Current,
                     "CP",
                     {QStringLiteral("Initial Current:") + QString::fromLatin1(current),
                      QStringLiteral("Final Current:-") + QString::fromLatin1(current),
                      QStringLiteral("Potential Max:1000mV"), QStringLiteral("Potential Min:-1000mV")},
                     0.5 / amps,
                     "5",
                     0,
                     amps,
                     current});
            }
        } else {
            // The emulated galvanostat's loop runs on the host's clock: real time. 1, 10 and 100 uA take
            // three ranges; each drives 1 V through its resistor.
            for (const char* current : {"1uA", "10uA", "100uA"}) {
                const double amps = std::stod(current) / 1e6;
                out.push_back({model,
                               Family::Emulated,
                               "ECP",
                               {QStringLiteral("Initial Current:") + QString::fromLatin1(current),
                                QStringLiteral("Final Current:-") + QString::fromLatin1(current)},
                               1.0 / amps,
                               "1",
                               0,
                               amps,
                               current});
            }
        }
    }
    return out;
}

class ModelsOnTheResistor : public ::testing::Test {
protected:
    QProcessEnvironment environment() const {
        return halvex::testing::runnerEnvironment(dir.filePath(QStringLiteral("config")),
                                                  dir.filePath(QStringLiteral("data")));
    }
    QStringList arguments(const Case& c, int number) const {
        QStringList args{QStringLiteral("run"), QStringLiteral("--technique"),
                         QString::fromStdString(c.technique)};
        for (const QString& set : c.sets) args << QStringLiteral("--set") << set;
        args << QStringLiteral("--cell-on") << QStringLiteral("--link") << QStringLiteral("simulator")
             << QStringLiteral("--model") << QString::number(c.model) << QStringLiteral("--sim-cell")
             << QStringLiteral("resistor") << QStringLiteral("--sim-param")
             << QStringLiteral("R=%1").arg(c.ohms, 0, 'g', 17) << QStringLiteral("--sim-noise")
             << QStringLiteral("0") << QStringLiteral("--sim-speed") << QString::fromLatin1(c.speed)
             << QStringLiteral("--quiet") << QStringLiteral("--out") << output(number, "asv")
             << QStringLiteral("--txt") << output(number, "txt");
        return args;
    }
    QString output(int number, const char* suffix) const {
        return dir.filePath(QStringLiteral("run%1.%2").arg(number).arg(QString::fromLatin1(suffix)));
    }

    QTemporaryDir dir;
};

// Runs every case, a few runner processes at a time (most runs play at the simulator's top speed and
// wait on nothing; the real-time ones wait on their own clock). Returns each run's standard error, or
// a note of how it failed.
std::vector<std::string> runAll(const std::vector<Case>& all,
                                const std::function<QStringList(const Case&, int)>& args,
                                const QProcessEnvironment& env) {
    constexpr std::size_t kAtOnce = 4;
    std::vector<std::string> errors(all.size());
    std::deque<std::pair<std::size_t, std::unique_ptr<QProcess>>> running;
    std::size_t next = 0;
    while (next < all.size() || !running.empty()) {
        while (next < all.size() && running.size() < kAtOnce) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->start(QStringLiteral(HALVEX_RUN), args(all[next], static_cast<int>(next)));
            running.emplace_back(next++, std::move(process));
        }
        auto& [index, process] = running.front();
        if (!process->waitForFinished(120000)) {
            errors[index] = "did not finish";
            process->kill();
            process->waitForFinished();
        } else if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
            errors[index] = "exit " + std::to_string(process->exitCode()) + ": " +
                            process->readAllStandardError().toStdString();
        }
        running.pop_front();
    }
    return errors;
}

// What each row of a case's text table must read. Rows of x (potential V or time s) and y (current uA,
// charge uC or potential V).
void checkRows(const Case& c, const std::vector<std::array<double, 3>>& table) {
    ASSERT_GT(table.size(), 10u);
    // One converter step is at most 1.5 parts in 1,000 of the range on every case here (the 1uA range
    // of product 4099, read through 100 kOhm); a pulse's difference of two window means may be off by
    // one step.
    const double tolerance = 2e-3 * c.fullScale;
    const double interval = table[1][1] - table[0][1];  // s, of the step techniques' samples
    std::size_t checked = 0;
    for (std::size_t j = 0; j < table.size(); ++j) {
        const double x = table[j][1], y = table[j][2];
        switch (c.family) {
            case Family::Sweep:
                ASSERT_NEAR(y, x / c.ohms * 1e6, tolerance + 5e-5 / c.ohms * 1e6) << "row " << j;
                break;
            case Family::Step:
                // Away from the step itself: each stage's own potential.
                if (x < 0.05 || std::fabs(x - 1.0) < 0.05) continue;
                ASSERT_NEAR(y, (x < 1.0 ? -0.5 : 0.5) / c.ohms * 1e6, tolerance) << "row " << j << " t " << x;
                break;
            case Family::Charge: {
                // The charge of the -0.5 V stage, then the +0.5 V stage taking it back; a sample's charge
                // counts from the start of its interval.
                const double end = x + interval;
                const double seconds = end <= 1.0 + 1e-9 ? -end : end - 2.0;
                ASSERT_NEAR(y, 0.5 / c.ohms * 1e6 * seconds, tolerance) << "row " << j << " t " << x;
                break;
            }
            case Family::Pulse:
                // On a resistor every pulse adds its 50 mV worth of current.
                ASSERT_NEAR(y, 0.05 / c.ohms * 1e6, tolerance) << "row " << j << " E " << x;
                break;
            case Family::Current:
            case Family::Emulated: {
                // The potential of each stage's current, once the stage has settled (the emulated
                // galvanostat corrects its output every few milliseconds of the host's clock).
                const double settle = c.family == Family::Current ? 0.05 : 0.3;
                if (x < settle || (x > 0.95 && x < 1.0 + settle) || x > 1.95) continue;
                const double volts = (x < 1.0 ? 1.0 : -1.0) * c.amps * c.ohms;
                ASSERT_NEAR(y, volts, 0.01 * std::fabs(volts)) << "row " << j << " t " << x;
                break;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, table.size() / 2);
}

TEST_F(ModelsOnTheResistor, EveryModelAndFamilyReadsOhmsLaw) {
    const std::vector<Case> all = cases();
    const std::vector<std::string> errors = runAll(
        all, [this](const Case& c, int n) { return arguments(c, n); }, environment());
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Case& c = all[n];
        SCOPED_TRACE(describe(c));
        EXPECT_EQ(errors[n], "");
        if (errors[n].empty())
            checkRows(c, halvex::testing::textTableRows(output(static_cast<int>(n), "txt")));
    }
}

TEST_F(ModelsOnTheResistor, EachModelOffersItsRangesAndRefusesOthers) {
    // A label no model lists: the refusal names the model's own list, in its order.
    for (int model = 1; model <= 18; ++model) {
        SCOPED_TRACE(model);
        QProcess process;
        process.setProcessEnvironment(environment());
        Case c;
        c.model = model;
        c.technique = "CV";
        c.sets = {QStringLiteral("Current Range:3mA")};
        c.ohms = 1e4;
        process.start(QStringLiteral(HALVEX_RUN), arguments(c, 1000 + model));
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 2);
        std::string listed;
        for (const std::string& label : rangesOf(model)) listed += (listed.empty() ? "" : ", ") + label;
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_NE(err.find("one of the ranges of model " + std::to_string(model) + ": " + listed + "."),
                  std::string::npos)
            << err;
    }
    // Model 0 names no technique of its own.
    QProcess process;
    process.setProcessEnvironment(environment());
    Case c;
    c.model = 0;
    c.technique = "CV";
    c.ohms = 1e4;
    process.start(QStringLiteral(HALVEX_RUN), arguments(c, 1000));
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(process.readAllStandardError().toStdString(), "Not supported by your device!\n");
}

}  // namespace
