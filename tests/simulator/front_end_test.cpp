// The simulated analogue front end as the program sees it: every reading is fed back through the
// program's own conversion (protocol::rangeGainFor and the calibrated vref) and must give back the
// current or potential of the cell. Also the relay, saturation, the eight channels, the idle reading,
// calibration error, noise and mains hum, and constants no instrument can have.

#include "simulator/front_end.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "instrument/protocol.h"
#include "simulator/simulator_config.h"

namespace halvex::sim {
namespace {

CellParameters resistor(double ohms) {
    CellParameters p;
    p.kind = CellParameters::Kind::Resistor;
    p.resistance = ohms;
    return p;
}

SimulatorConfig quiet(const CellParameters& cell) {
    SimulatorConfig config;
    config.noise = 0;
    config.cell = cell;
    return config;
}

FrontEndState onCell(std::uint32_t productId, std::uint8_t range) {
    FrontEndState s;
    s.productId = productId;
    s.currentRange = range;
    s.cellConnected = true;
    return s;
}

// What the program does with its calibration constants (those of a perfectly calibrated instrument).
std::array<double, 10> programRangeRes(const HardwareConstants& hw = {}) {
    std::array<double, 10> r{};
    for (std::size_t i = 0; i < hw.rangeResistors.size(); ++i) r[i] = hw.rangeResistors[i];
    return r;
}

std::int32_t programLevel(double volts, double vref = HardwareConstants{}.vref) {
    const double codesPerMV = std::nearbyint(2147483648.0 / (vref * 1000.0));
    return static_cast<std::int32_t>(std::nearbyint(volts * 1000.0 * codesPerMV));
}

double trueVolts(std::int32_t level, double vref = HardwareConstants{}.vref) {
    return level * vref / 2147483648.0;
}

// The current as the program reads a raw word: I = -raw x 10^6 x vref / 32768 / gain (uA), here in A.
double programAmps(int raw, double gain, double vref = HardwareConstants{}.vref) {
    return -raw * 1e6 * vref / 32768.0 / gain * 1e-6;
}

TEST(FrontEndProductId, ModelsReportTheProgramsProductIds) {
    struct Case {
        std::uint16_t model;
        std::uint32_t productId;
    };
    const Case cases[] = {{8, 4352},  {14, 4352}, {4, 4103},  {5, 4103},    {9, 4103}, {13, 4103},
                          {15, 4103}, {17, 4103}, {18, 4104}, {1, 4099},    {3, 4099}, {6, 4099},
                          {7, 4099},  {0, 4098},  {19, 4098}, {65535, 4098}};
    for (const Case& c : cases) EXPECT_EQ(productIdOfModel(c.model), c.productId) << "model " << c.model;
}

TEST(FrontEndPotentiostatic, ProgramConversionGivesBackTheCellCurrentOnEveryProductAndRange) {
    struct Product {
        std::uint32_t id;
        std::uint8_t ranges;
    };
    const Product products[] = {{4099, 9}, {4103, 6}, {4098, 6}, {4104, 6}, {4352, 6}, {4607, 6}};
    const double fractions[] = {0.8, -0.35, 0.004, -0.97};
    const double vref = HardwareConstants{}.vref;
    for (const Product& product : products) {
        for (std::uint8_t range = 0; range < product.ranges; ++range) {
            const double gain = *protocol::rangeGainFor(product.id, range, programRangeRes());
            const double step = vref / 32768.0 / std::abs(gain);
            for (const double fraction : fractions) {
                SCOPED_TRACE(testing::Message() << "product " << product.id << " range " << int(range)
                                                << " at " << fraction << " of full scale");
                const double volts = fraction > 0 ? 1.0 : -1.0;
                const double cellOhms = std::abs(volts / (fraction * vref / std::abs(gain)));
                const auto chain = makeAnalogChain(quiet(resistor(cellOhms)));
                const std::int32_t level = programLevel(volts);
                const int raw = chain->sample(onCell(product.id, range), level, 1e-3);
                EXPECT_NEAR(programAmps(raw, gain), trueVolts(level) / cellOhms, 0.5 * step * (1 + 1e-9));
                // The converter's own sign: 4099 reads anodic current as a negative word, the others
                // as a positive one.
                EXPECT_EQ(raw > 0, (fraction > 0) == (product.id != 4099)) << "raw " << raw;
            }
        }
    }
}

TEST(FrontEndPotentiostatic, OverloadSaturatesAtTheConvertersEndsWithTheProductsSign) {
    struct Case {
        std::uint32_t productId;
        double volts;
        int raw;
    };
    const Case cases[] = {{4103, 1.0, 32767}, {4103, -1.0, -32767}, {4099, 1.0, -32767}, {4099, -1.0, 32767}};
    const auto chain = makeAnalogChain(quiet(resistor(10.0)));  // 100 mA on a 5 mA range
    for (const Case& c : cases) {
        EXPECT_EQ(chain->sample(onCell(c.productId, 0), programLevel(c.volts), 1e-3), c.raw)
            << c.productId << " at " << c.volts << " V";
    }
}

TEST(FrontEndRelay, DummyIsTenKilohmAndTheCellOffTheRelayKeepsItsCharge) {
    const double gain = *protocol::rangeGainFor(4103, 0, programRangeRes());
    const auto chain = makeAnalogChain(quiet(resistor(1e3)));
    FrontEndState state = onCell(4103, 0);
    const std::int32_t oneVolt = programLevel(1.0);
    EXPECT_NEAR(programAmps(chain->sample(state, oneVolt, 1e-3), gain), 1e-3, 2e-7);
    state.cellConnected = false;
    EXPECT_NEAR(programAmps(chain->sample(state, oneVolt, 1e-3), gain), 1e-4, 2e-7);

    CellParameters rc;
    rc.kind = CellParameters::Kind::SeriesRC;
    rc.resistance = 1e3;
    rc.capacitance = 1e-6;
    const auto charged = makeAnalogChain(quiet(rc));
    state.cellConnected = true;
    for (int n = 0; n < 20; ++n) charged->sample(state, oneVolt, 1e-3);  // 20 time constants at 1 V
    state.cellConnected = false;
    for (int n = 0; n < 20; ++n) charged->sample(state, 0, 1e-3);
    state.cellConnected = true;
    EXPECT_EQ(charged->sample(state, oneVolt, 1e-6), 0) << "the capacitor discharged while off the relay";
}

TEST(FrontEndCalibration, ErrorOfTheTrueConstantsShiftsTheReadingByThatFraction) {
    struct Case {
        std::uint32_t productId;
        std::uint8_t range;
        double error;
    };
    const Case cases[] = {{4103, 1, 0.002}, {4103, 4, -0.01}, {4099, 3, 0.05}, {4099, 8, -0.003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.productId << " range " << int(c.range) << " error " << c.error);
        const double gain = *protocol::rangeGainFor(c.productId, c.range, programRangeRes());
        const double cellOhms = 1.0 / (0.8 * 5.0 / std::abs(gain));  // 0.8 of full scale at 1 V
        SimulatorConfig config = quiet(resistor(cellOhms));
        config.hardware.calibrationError = c.error;
        const std::int32_t level = programLevel(1.0);
        const double nominal = trueVolts(level) / cellOhms;
        const int raw = makeAnalogChain(config)->sample(onCell(c.productId, c.range), level, 1e-3);
        EXPECT_NEAR(programAmps(raw, gain) / nominal, 1.0 + c.error, 1e-4);
    }
}

TEST(FrontEndGalvanostatic, PotentialOfTheSetCurrentReadsPositiveOnEveryProduct) {
    struct Case {
        std::uint32_t productId;
        std::uint8_t range;
        bool booster, shunt1A;
        double setVolts, cellOhms, amps;
    };
    const Case cases[] = {
        {4103, 0, false, false, 1.0, 2e3, 1e-3},
        {4099, 0, false, false, 1.0, 2e3, 1e-3},
        {4099, 1, false, false, 1.0, 2e4, 1e-4},  // through the x10 stage of R1
        {4103, 2, false, false, -2.0, 5e4, -2e-5},
        // The booster's shunt amplifier adds its offset to the setpoint.
        {4103, 0, true, false, 0.5, 100.0, (0.5 + 0.00376) / 99.2},
        {4104, 0, true, true, 0.2, 10.0, 0.2 + 0.00376},
    };
    const double vref = HardwareConstants{}.vref;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.productId << " range " << int(c.range) << " booster " << c.booster);
        FrontEndState state = onCell(c.productId, c.range);
        state.galvanostatic = true;
        state.boosterOn = c.booster;
        state.shunt1A = c.shunt1A;
        const auto chain = makeAnalogChain(quiet(resistor(c.cellOhms)));
        const int raw = chain->sample(state, programLevel(c.setVolts), 1e-3);
        // The instrument's own galvanostat reads the electrode with its setpoint (a booster state on a
        // model without the booster reads it plainly).
        const double electrode = c.amps * c.cellOhms;
        const double expected = c.booster ? electrode : electrode + c.setVolts;
        EXPECT_NEAR(protocol::adcVolts(raw, vref), expected, 1.0001 * 0.5 * vref / 32768.0);
    }

    // The booster models drive the current from their expansion's converter (a doubled reference of
    // the opposite sign) and read the potential as a current through the booster's 10 kOhm input on
    // the range resistor; the external unit sets the current across its own resistor of the range.
    struct Booster {
        std::uint16_t model;
        std::uint8_t range, extRange;
        bool shunt1A;
        double setVolts, cellOhms, amps, readVolts;
    };
    const Booster boosters[] = {
        {10, 0, 0, false, 0.5, 100.0, (0.5 + 0.00376) / 99.2, (0.50376 / 99.2 * 100.0) / 1e4 * 1e3},
        {10, 1, 0, true, 0.2, 10.0, 0.20376, 2.0376 / 1e4 * 1e4},
        {17, 1, 1, false, 0.1, 1e3, 0.1 / 100.0, 1.0 / 1e4 * 1e4},
    };
    for (const Booster& b : boosters) {
        SCOPED_TRACE(testing::Message() << "model " << b.model << " range " << int(b.range));
        SimulatorConfig config = quiet(resistor(b.cellOhms));
        config.model = b.model;
        FrontEndState state = onCell(4103, b.range);
        state.boosterOn = true;
        state.boosterGalvanostatic = true;
        state.shunt1A = b.shunt1A;
        state.extRange = b.extRange;
        const int raw = makeAnalogChain(config)->sample(state, programLevel(-b.setVolts / 2), 1e-3);
        EXPECT_NEAR(protocol::adcVolts(raw, vref), b.readVolts, 1.0001 * 0.5 * vref / 32768.0);
        (void)b.amps;
    }

    // At open circuit a source reads its rest potential whatever the converter is set to.
    CellParameters cell;
    cell.kind = CellParameters::Kind::OpenCircuit;
    cell.openCircuitPotential = 1.5;
    FrontEndState open = onCell(4103, 0);
    open.openCircuit = true;
    EXPECT_NEAR(
        protocol::adcVolts(makeAnalogChain(quiet(cell))->sample(open, programLevel(-2.0), 1e-3), vref), 1.5,
        vref / 32768.0);
}

TEST(FrontEndChannels, EachChannelHasItsOwnCellAndTheChannelGains) {
    CellParameters rc;
    rc.kind = CellParameters::Kind::SeriesRC;
    rc.resistance = 1e3;
    rc.capacitance = 1e-6;
    const auto chain = makeAnalogChain(quiet(rc));
    const FrontEndState state = onCell(4352, 0);
    const std::int32_t oneVolt = programLevel(1.0);
    for (int n = 0; n < 30; ++n) chain->channelSample(state, 0, oneVolt, 0, 1e-3);
    EXPECT_EQ(chain->channelSample(state, 0, oneVolt, 0, 1e-6), 0);
    // Channel 3 has not been charged: the full 1 mA spike, read with the negative channel gain.
    const double gain = *protocol::channelGainFor(4352, 0, programRangeRes());
    EXPECT_NEAR(programAmps(chain->channelSample(state, 3, oneVolt, 0, 1e-9), gain), 1e-3, 2e-6);
    EXPECT_EQ(chain->channelSample(state, 8, oneVolt, 0, 1e-3), 0);

    for (std::uint8_t range = 0; range < 6; ++range) {
        const double g = *protocol::channelGainFor(4352, range, programRangeRes());
        const double cellOhms = 1.0 / (0.6 * 5.0 / std::abs(g));
        const auto channels = makeAnalogChain(quiet(resistor(cellOhms)));
        const std::int32_t level = programLevel(1.0);
        const int raw = channels->channelSample(state, 5, level, range, 1e-3);
        EXPECT_NEAR(programAmps(raw, g), trueVolts(level) / cellOhms,
                    0.5 * 5.0 / 32768.0 / std::abs(g) * 1.0001)
            << "range " << int(range);
    }
}

TEST(FrontEndIdle, IdleReadingIsTheWordNowAndMovesNoCell) {
    CellParameters rc;
    rc.kind = CellParameters::Kind::SeriesRC;
    rc.resistance = 1e3;
    rc.capacitance = 1e-6;
    const auto plain = makeAnalogChain(quiet(rc));
    const auto polled = makeAnalogChain(quiet(rc));
    const FrontEndState state = onCell(4103, 0);
    const std::int32_t level = programLevel(1.0);
    // The instant 1 V reaches the discharged capacitor: 1 mA, a positive word on this product.
    const int expected = static_cast<int>(std::nearbyint(1e-3 * 1e3 / 5.0 * 32768.0));
    EXPECT_EQ(polled->idleReading(state, level), static_cast<std::uint16_t>(expected));
    for (int n = 0; n < 10; ++n) {
        polled->idleReading(state, level);
        ASSERT_EQ(polled->sample(state, level, 2e-4), plain->sample(state, level, 2e-4)) << n;
    }

    FrontEndState galvanostatic = state;
    galvanostatic.galvanostatic = true;
    const auto resistive = makeAnalogChain(quiet(resistor(2e3)));
    EXPECT_EQ(resistive->idleReading(galvanostatic, level), resistive->sample(galvanostatic, level, 1e-3));
}

TEST(FrontEndNoise, ExactWithoutNoiseAndABenchLikeSeededNoiseWithMainsHum) {
    const auto cell = resistor(2e3);
    const FrontEndState state = onCell(4103, 0);
    const std::int32_t level = programLevel(1.0);
    const double ideal = trueVolts(level) / 2e3 * 1e3 / 5.0 * 32768.0;
    const int exact = static_cast<int>(std::nearbyint(ideal));
    const auto silent = makeAnalogChain(quiet(cell));
    for (int n = 0; n < 100; ++n) ASSERT_EQ(silent->sample(state, level, 1e-3), exact);

    const auto noisyRun = [&](std::uint32_t seed) {
        SimulatorConfig config = quiet(cell);
        config.noise = 1.0;
        config.noiseSeed = seed;
        const auto chain = makeAnalogChain(config);
        std::vector<int> readings;
        for (int n = 0; n < 5000; ++n)
            readings.push_back(chain->sample(state, level, 1e-3));  // 100 mains cycles
        return readings;
    };
    const std::vector<int> run = noisyRun(7);
    EXPECT_EQ(run, noisyRun(7));
    EXPECT_NE(run, noisyRun(8));

    double sum = 0, squares = 0, inPhase = 0, quadrature = 0;
    for (std::size_t n = 0; n < run.size(); ++n) {
        const double deviation = run[n] - ideal;
        const double phase = 2 * std::numbers::pi * 50.0 * 1e-3 * static_cast<double>(n + 1);
        sum += deviation;
        squares += deviation * deviation;
        inPhase += deviation * std::sin(phase);
        quadrature += deviation * std::cos(phase);
    }
    const double count = static_cast<double>(run.size());
    EXPECT_LT(std::abs(sum / count), 0.1);
    // 0.5 steps of white noise, 1 step of hum and the rounding: about 0.9 steps rms.
    EXPECT_GT(std::sqrt(squares / count), 0.75);
    EXPECT_LT(std::sqrt(squares / count), 1.05);
    EXPECT_NEAR(2.0 / count * std::hypot(inPhase, quadrature), 1.0, 0.15) << "50 Hz hum amplitude";
}

TEST(FrontEndConstants, ConstantsNoInstrumentCanHaveStillGiveReadings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FrontEndState state = onCell(4103, 0);
    const std::int32_t level = programLevel(1.0);

    // A reference that is no voltage falls back to the instrument's own.
    SimulatorConfig noReference = quiet(resistor(2e3));
    noReference.hardware.vref = nan;
    noReference.hardware.calibrationError = nan;
    EXPECT_EQ(makeAnalogChain(noReference)->sample(state, level, 1e-3),
              makeAnalogChain(quiet(resistor(2e3)))->sample(state, level, 1e-3));

    // A short circuit (zero-ohm cell) is an overload, not a fault.
    EXPECT_EQ(makeAnalogChain(quiet(resistor(0.0)))->sample(state, level, 1e-3), 32767);
    EXPECT_EQ(makeAnalogChain(quiet(resistor(nan)))->sample(state, -level, 1e-3), -32767);

    SimulatorConfig broken = quiet(resistor(1e3));
    broken.hardware.rangeResistors.fill(0.0);
    broken.hardware.shunt10mA = -1.0;
    broken.hardware.vref = -5.0;
    broken.noise = nan;
    const auto chain = makeAnalogChain(broken);
    FrontEndState galvanostatic = state;
    galvanostatic.galvanostatic = true;
    galvanostatic.boosterOn = true;
    // 1 V over a milliohm shunt asks for a kiloampere: the amplifier sits at its rail, beyond the
    // converter's span.
    EXPECT_EQ(chain->sample(galvanostatic, level, 1e-3), 32767);
}

}  // namespace
}  // namespace halvex::sim
