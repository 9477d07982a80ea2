// The accessory sequences without their dialogs: what each step sends, in order, tick by tick.

#include "accessories/sequences.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/services/messages.h"
#include "tests/engine/engine_fixture.h"

namespace halvex {
namespace {

using testing::RecordedInstrument;
using testing::Sent;

// The shipped calibration's reference: the auxiliary converter's top is vref / 2 x 4095 / 4096 (2.4994 V).
constexpr double kShippedVref = 5.0;

// What a list of commands sends on a fresh instrument of the same model and calibration.
std::vector<Sent> commandsBy(std::uint16_t model, const std::function<void(Tuqor&)>& commands) {
    RecordedInstrument reference(model);
    reference.uqor->vref = kShippedVref;
    reference.clear();
    commands(*reference.uqor);
    return reference.commands();
}

constexpr double kTop = 4095 * kShippedVref / 8192;

// An instrument of a model, the links a dialog would give, and what happened besides the commands:
// the pauses, and the technique run's starts and stops, each with the number of commands sent before it.
struct Bench {
    explicit Bench(std::uint16_t model) : instrument(model) {
        instrument.uqor->vref = kShippedVref;
        instrument.clear();
        links.uqor = instrument.uqor.get();
        links.model = model;
        links.wait = [this](int ms) { events.push_back("wait " + std::to_string(ms) + " @" + count()); };
        links.startRun = [this] { events.push_back("start @" + count()); };
        links.stopRun = [this] { events.push_back("stop @" + count()); };
    }
    std::string count() const { return std::to_string(instrument.commands().size()); }
    std::vector<Sent> take() {
        std::vector<Sent> sent = instrument.commands();
        instrument.clear();
        return sent;
    }
    RecordedInstrument instrument;
    AccessoryLinks links;
    std::vector<std::string> events;
    ScopedRecordingServices services;
};

// The converter written twice, as the oracle's instrument sends it.
void twice(Tuqor& u, double level) {
    u.setDAC12A(level);
    u.setDAC12A(level);
}

constexpr double kHv600 = 600 * 3.93 / 1000;

// A level above the 12-bit converter's top is held at the top and said, never wrapped into a low word;
// one that fits keeps its encoding (k = level x 4 / vref x 2048, wValue 0xC000 + k).
TEST(AuxiliaryConverter, ALevelBeyondItsTopIsHeldThereAndSaid) {
    const struct {
        const char* what;
        std::function<bool(Bench&)> start;
        double level;         // what reaches the converter
        const char* message;  // empty: none
    } cases[] = {
        {"RDE 1699 rpm, the highest, fits",
         [](Bench& b) {
             RdeSequence rde(b.links);
             rde.fields.rpm = QStringLiteral("1699");
             return rde.start();
         },
         1.699 + 0.8, ""},
        {"RDE 1000 rpm fits",
         [](Bench& b) {
             RdeSequence rde(b.links);
             rde.fields.rpm = QStringLiteral("1000");
             return rde.start();
         },
         1.8, ""},
        {"RDE 3500 rpm",
         [](Bench& b) {
             RdeSequence rde(b.links);
             rde.fields.rpm = QStringLiteral("3500");
             return rde.start();
         },
         kTop,
         "RDE1 Speed(rpm): 3500 rpm is beyond the instrument's converter; held at the highest it reaches, "
         "1699 "
         "rpm."},
        {"HV1 600 V fits",
         [](Bench& b) {
             HighVoltageSequence hv(b.links);
             return hv.start();
         },
         kHv600, ""},
        {"HV1 1000 V",
         [](Bench& b) {
             HighVoltageSequence hv(b.links);
             hv.fields.hv1 = QStringLiteral("1000");
             return hv.start();
         },
         kTop,
         "HV1(V)-Sample: 1000 V is beyond the instrument's converter; held at the highest it reaches, 635 "
         "V."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(7);
        ASSERT_TRUE(c.start(bench));
        const std::vector<Sent> sent = bench.take();
        ASSERT_GE(sent.size(), 2u);
        const std::vector<Sent> last(sent.end() - 2, sent.end());
        EXPECT_EQ(last, commandsBy(7, [&](Tuqor& u) { twice(u, c.level); }));
        // Never a word with the bits above 11 lost: the top is 0xCFFF.
        EXPECT_LE(last.back().value, 0xCFFF);
        if (*c.message) {
            ASSERT_FALSE(bench.services.messages.texts().empty());
            EXPECT_EQ(bench.services.messages.texts().back(), c.message);
        } else {
            EXPECT_TRUE(bench.services.messages.texts().empty());
        }
    }
}

TEST(HighVoltage, StartSwitchesToTheSampleVoltageAndTheTimeToTheSeparationVoltage) {
    Bench bench(7);
    HighVoltageSequence hv(bench.links);
    hv.fields.time1 = QStringLiteral("3");
    hv.fields.time2 = QStringLiteral("2");
    hv.fields.hv2 = QStringLiteral("1000");
    ASSERT_TRUE(hv.start());
    EXPECT_TRUE(hv.running());
    EXPECT_EQ(bench.take(), commandsBy(7, [](Tuqor& u) {
                  twice(u, 0);
                  u.USBCMD(194);
                  twice(u, kHv600);
              }));
    EXPECT_EQ(bench.events, std::vector<std::string>{"wait 20 @2"});  // between zero and the switch

    hv.tick();
    hv.tick();
    EXPECT_TRUE(bench.take().empty());
    EXPECT_EQ(hv.passed1, 2);
    hv.tick();
    EXPECT_EQ(hv.hvPhase, 1);
    EXPECT_EQ(bench.take(), commandsBy(7, [](Tuqor& u) {
                  twice(u, 0);
                  u.USBCMD(195);
                  // 1000 V (3.93 V) is beyond the converter: held at its top, never wrapped.
                  twice(u, kTop);
              }));
    hv.tick();
    EXPECT_TRUE(hv.running());
    hv.tick();
    EXPECT_FALSE(hv.running());
    EXPECT_EQ(hv.passed2, 2);
    EXPECT_EQ(hv.hvPhase, 0);
    EXPECT_EQ(bench.take(), commandsBy(7, [](Tuqor& u) { twice(u, 0); }));
}

TEST(HighVoltage, ATimeOfZeroSwitchesOnTheFirstTick) {
    Bench bench(7);
    HighVoltageSequence hv(bench.links);
    hv.fields.time1 = QStringLiteral("0");
    ASSERT_TRUE(hv.start());
    bench.take();
    hv.tick();
    EXPECT_EQ(hv.hvPhase, 1);
    EXPECT_EQ(hv.passed1, 1);
    const std::vector<Sent> sent = bench.take();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].request, 195);
}

TEST(HighVoltage, AFieldThatIsNoIntegerIsNamedAndTheSequenceStaysWhereItWas) {
    Bench bench(7);
    HighVoltageSequence hv(bench.links);
    hv.fields.hv1 = QStringLiteral("6OO");
    EXPECT_FALSE(hv.start());
    EXPECT_FALSE(hv.running());
    EXPECT_TRUE(bench.take().empty());
    EXPECT_EQ(bench.services.messages.texts(),
              std::vector<std::string>{
                  "'6OO' is not a valid integer value\nHV1(V)-Sample must be a whole number."});

    hv.fields.hv1 = QStringLiteral("600");
    hv.fields.time1 = QStringLiteral("1");
    ASSERT_TRUE(hv.start());
    bench.take();
    // The separation voltage is read when the time is up: a bad one leaves the sample voltage on.
    hv.fields.hv2 = QStringLiteral("");
    hv.tick();
    EXPECT_EQ(hv.passed1, 0);
    EXPECT_EQ(hv.hvPhase, 0);
    EXPECT_TRUE(bench.take().empty());
    EXPECT_EQ(bench.services.messages.texts().back(),
              "'' is not a valid integer value\nHV2(V)-Separate must be a whole number.");
    hv.fields.hv2 = QStringLiteral("600");
    hv.tick();
    EXPECT_EQ(hv.hvPhase, 1);
}

TEST(HighVoltage, TheBareSwitchFollowsItsBox) {
    Bench bench(7);
    HighVoltageSequence hv(bench.links);
    hv.setSwitch(true);
    hv.setSwitch(false);
    EXPECT_EQ(bench.take(), commandsBy(7, [](Tuqor& u) {
                  u.USBCMD(194);
                  u.USBCMD(195);
              }));
}

TEST(Microfluidic, EachRepeatIsOneSampleAndOneSeparationPeriodAroundOneRun) {
    struct Case {
        const char* repeats;
        int periods;
    };
    for (const Case c : {Case{"1", 1}, Case{"3", 3}}) {
        SCOPED_TRACE(c.repeats);
        Bench bench(7);
        SamplingSequence sampling(bench.links);
        sampling.fields.time1 = QStringLiteral("2");
        sampling.fields.time2 = QStringLiteral("3");
        sampling.fields.repeats = QString::fromLatin1(c.repeats);
        ASSERT_TRUE(sampling.start());
        EXPECT_EQ(sampling.passing, 1);
        int ticks = 0;
        while (sampling.running() && ticks < 100) {
            sampling.tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.periods * (2 + 3));
        EXPECT_EQ(sampling.passing, 0);
        int on = 0, off = 0;
        const std::vector<Sent> sent = bench.take();
        for (const Sent& s : sent) {
            on += s.request == 194;
            off += s.request == 195;
        }
        EXPECT_EQ(on, c.periods);
        EXPECT_EQ(off, c.periods);
        // The run starts before anything is sent and stops after the supply is zeroed.
        EXPECT_EQ(bench.events,
                  (std::vector<std::string>{"start @0", "stop @" + std::to_string(sent.size())}));
        const std::vector<Sent> last(sent.end() - 2, sent.end());
        EXPECT_EQ(last, commandsBy(7, [](Tuqor& u) { twice(u, 0); }));
    }
}

TEST(Microfluidic, EachPeriodSendsTheSwitchBeforeItsVoltage) {
    Bench bench(7);
    SamplingSequence sampling(bench.links);
    sampling.fields.time1 = QStringLiteral("1");
    sampling.fields.time2 = QStringLiteral("1");
    sampling.fields.repeats = QStringLiteral("2");
    sampling.fields.hv2 = QStringLiteral("300");
    ASSERT_TRUE(sampling.start());
    sampling.tick();  // separation
    sampling.tick();  // the second sample period
    EXPECT_EQ(sampling.passing, 2);
    EXPECT_EQ(sampling.passed1, 0);
    EXPECT_EQ(bench.take(), commandsBy(7, [](Tuqor& u) {
                  u.USBCMD(194);
                  twice(u, kHv600);
                  u.USBCMD(195);
                  twice(u, 300 * 3.93 / 1000);
                  u.USBCMD(194);
                  twice(u, kHv600);
              }));
}

TEST(Rde, TheSpeedGivesTheRotatorLevelAndTheTimeStopsIt) {
    Bench bench(6);
    RdeSequence rde(bench.links);
    EXPECT_DOUBLE_EQ(rde.rdeLevel, 2.8);  // the default 2000 rpm
    rde.fields.rpm = QStringLiteral("3500");
    rde.speedChanged();
    EXPECT_DOUBLE_EQ(rde.rdeLevel, 4.3);
    rde.fields.rpm = QStringLiteral("35x0");  // a speed being typed keeps the last level
    rde.speedChanged();
    EXPECT_DOUBLE_EQ(rde.rdeLevel, 4.3);
    EXPECT_FALSE(rde.start());
    EXPECT_FALSE(rde.running());

    rde.fields = {QStringLiteral("1000"), QStringLiteral("2")};
    rde.speedChanged();
    ASSERT_TRUE(rde.start());
    EXPECT_EQ(bench.take(), commandsBy(6, [](Tuqor& u) {
                  twice(u, kTop);  // the kick, at the converter's top
                  twice(u, 1.8);
              }));
    EXPECT_EQ(bench.events, std::vector<std::string>{"wait 200 @2"});
    rde.tick();
    EXPECT_TRUE(bench.take().empty());
    rde.tick();
    EXPECT_FALSE(rde.running());
    EXPECT_EQ(bench.take(), commandsBy(6, [](Tuqor& u) { twice(u, 0); }));
}

TEST(Stirrer, OnAndOffActOnlyAcrossTheFlagAndSendWhatTheModelNeeds) {
    struct Case {
        std::uint16_t model;
        std::function<void(Tuqor&)> on, off;
    };
    const Case cases[] = {
        {15, [](Tuqor& u) { u.USBCMD(194); }, [](Tuqor& u) { u.USBCMD(195); }},
        // The remote stirrer toggles on each pulse.
        {13,
         [](Tuqor& u) {
             u.USBCMD(194);
             u.USBCMD(195);
         },
         [](Tuqor& u) {
             u.USBCMD(194);
             u.USBCMD(195);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Bench bench(c.model);
        std::uint8_t flag = 0;
        stirrerSwitchOn(flag, bench.links);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(bench.take(), commandsBy(c.model, c.on));
        stirrerSwitchOn(flag, bench.links);  // already on
        EXPECT_TRUE(bench.take().empty());
        stirrerSwitchOff(flag, bench.links);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(bench.take(), commandsBy(c.model, c.off));
        stirrerSwitchOff(flag, bench.links);
        EXPECT_TRUE(bench.take().empty());
        const std::vector<std::string> pauses = c.model == 13
                                                    ? std::vector<std::string>{"wait 100 @1", "wait 100 @1"}
                                                    : std::vector<std::string>{};
        EXPECT_EQ(bench.events, pauses);
    }
}

// --- Pretreatment -----------------------------------------------------------------------------------

struct Pretreat : Bench {
    explicit Pretreat(std::uint16_t model, bool dummyBox = false, bool rde = false) : Bench(model) {
        context.dummy = [dummyBox] { return dummyBox; };
        context.initchannel = [this] { events.push_back("initchannel @" + count()); };
        context.channelModes = [] {
            std::array<ChannelMode, 8> modes{};
            modes[0] = ChannelMode::On;
            modes[2] = ChannelMode::DC;
            modes[6] = ChannelMode::On;
            return modes;
        };
        context.rdeAuto = [rde] { return rde; };
        context.rdeLevel = [] { return 2.8; };
        context.stirrerOn = &stirrer;
    }
    PretreatmentSequence make() { return PretreatmentSequence(links, context); }
    // Ticks until the run starts; the ticks it took.
    int runUntilStart(PretreatmentSequence& p) {
        int ticks = 0;
        while (p.running() && ticks < 1000) {
            p.tick();
            ++ticks;
        }
        return ticks;
    }
    PretreatmentSequence::Context context;
    std::uint8_t stirrer = 0;
};

TEST(Pretreatment, TheRunStartsWhenTheDepositionsAndTheRestAreOver) {
    struct Case {
        int time, time2, rest;
        int ticks;
        bool dummyForRest;  // the rest is taken on the dummy cell
    };
    const Case cases[] = {
        {5, 0, 0, 5, false},  // one deposition: the run starts on the tick that reaches its time
        {0, 0, 0, 1, false},  // a first deposition of 0 s still takes its first tick
        {5, 0, 3, 8, false},  // a rest straight after the first deposition stays on the cell
        {5, 4, 0, 9, false}, {5, 4, 3, 12, true},  // the rest after a second deposition is taken on the dummy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.time << " " << c.time2 << " " << c.rest);
        Pretreat bench(5);
        PretreatmentSequence p = bench.make();
        p.fields.depositTime = c.time;
        p.fields.depositTime2 = c.time2;
        p.fields.restTime = c.rest;
        p.startClick();
        EXPECT_EQ(bench.take(), commandsBy(5, [](Tuqor& u) {
                      u.setDAC(-1.3);
                      u.settocell();
                  }));
        EXPECT_EQ(bench.runUntilStart(p), c.ticks);
        EXPECT_EQ(p.prePhase, 3);
        EXPECT_EQ(bench.events, std::vector<std::string>{"start @" + bench.count()});
        std::vector<Sent> expected = commandsBy(5, [&](Tuqor& u) {
            if (c.time2 != 0) u.setDAC(-1.2);
            if (c.dummyForRest) u.settodummy();
        });
        EXPECT_EQ(bench.take(), expected);
    }
}

TEST(Pretreatment, TheStirrerTurnsDuringTheDepositionsOnly) {
    for (const int time2 : {0, 2}) {
        SCOPED_TRACE(time2);
        Pretreat bench(15, /*dummyBox=*/true);
        PretreatmentSequence p = bench.make();
        p.fields.depositTime = 2;
        p.fields.depositTime2 = time2;
        p.fields.restTime = 2;
        p.start();
        EXPECT_EQ(bench.take(), commandsBy(15, [](Tuqor& u) {
                      u.USBCMD(194);  // stirrer on before the potential
                      u.setDAC(-1.3);
                      u.settodummy();
                  }));
        EXPECT_EQ(bench.stirrer, 1);
        p.tick();
        p.tick();
        if (time2) {
            EXPECT_EQ(bench.stirrer, 1);  // still stirring in the second deposition
            p.tick();
            p.tick();
        }
        EXPECT_EQ(bench.stirrer, 0);
        std::vector<Sent> expected = commandsBy(15, [&](Tuqor& u) {
            if (time2) u.setDAC(-1.2);
            u.USBCMD(195);
            if (time2) u.settodummy();  // the rest after the second deposition
        });
        EXPECT_EQ(bench.take(), expected);
        EXPECT_EQ(p.prePhase, 2);
    }
}

TEST(Pretreatment, TheRotatorSpinsUpOnTheCellAndStopsWithTheSecondDeposition) {
    Pretreat bench(6, /*dummyBox=*/false, /*rde=*/true);
    PretreatmentSequence p = bench.make();
    p.fields.depositTime = 1;
    p.fields.depositTime2 = 1;
    p.start();
    EXPECT_EQ(bench.take(), commandsBy(6, [](Tuqor& u) {
                  u.setDAC(-1.3);
                  u.settocell();
                  twice(u, kTop);
                  twice(u, kTop);  // 2000 rpm (2.8 V) is beyond the converter: its top
              }));
    EXPECT_EQ(bench.events, std::vector<std::string>{"wait 200 @4"});
    p.tick();
    EXPECT_EQ(bench.take(), commandsBy(6, [](Tuqor& u) {
                  u.setDAC(-1.2);
                  twice(u, 0);
              }));
    p.tick();
    EXPECT_EQ(bench.take(), commandsBy(6, [](Tuqor& u) { twice(u, 0); }));
    EXPECT_EQ(p.prePhase, 3);

    // On the dummy cell the rotator stays still.
    Pretreat dummy(6, /*dummyBox=*/true, /*rde=*/true);
    PretreatmentSequence q = dummy.make();
    q.start();
    EXPECT_EQ(dummy.take(), commandsBy(6, [](Tuqor& u) {
                  u.setDAC(-1.3);
                  u.settodummy();
              }));
}

TEST(Pretreatment, EightChannelModelsHoldEveryChannelThatIsOnAtTheDepositionPotential) {
    Pretreat bench(8);
    PretreatmentSequence p = bench.make();
    p.fields.depositTime = 1;
    p.fields.depositTime2 = 1;
    p.start();
    EXPECT_EQ(bench.events, std::vector<std::string>{"initchannel @1"});  // after the main converter
    EXPECT_EQ(bench.take(), commandsBy(8, [](Tuqor& u) {
                  u.setDAC(-1.3);
                  for (std::uint8_t ch : {0, 6}) {  // not the DC channel
                      u.setchannelDAC(ch, -1.3);
                      u.SetChannelInActive(ch);
                  }
                  u.settocell();
              }));
    p.tick();
    EXPECT_EQ(bench.take(), commandsBy(8, [](Tuqor& u) {
                  u.setDAC(-1.2);
                  for (std::uint8_t ch : {0, 6}) {
                      u.setchannelDAC(ch, -1.2);
                      u.SetChannelInActive(ch);
                  }
              }));
}

TEST(Pretreatment, StopEndsTheRunAndSwitchesTheAccessoriesOff) {
    Pretreat bench(15);
    PretreatmentSequence p = bench.make();
    p.startClick();
    p.tick();
    bench.take();
    p.startClick();  // the button reads "Stop"
    EXPECT_FALSE(p.running());
    EXPECT_EQ(bench.events, std::vector<std::string>{"stop @0"});
    EXPECT_EQ(bench.take(), commandsBy(15, [](Tuqor& u) {
                  twice(u, 0);
                  u.USBCMD(195);
              }));
    EXPECT_EQ(bench.stirrer, 0);
    EXPECT_EQ(p.passed, 1);
}

}  // namespace
}  // namespace halvex
