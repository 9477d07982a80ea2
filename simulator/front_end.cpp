#include "simulator/front_end.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "simulator/cell_model.h"

namespace halvex::sim {
namespace {

constexpr double kPotentialCodeSpan = 2147483648.0;  // 2^31 potential codes span vref
constexpr double kAdcCodesPerVref = 32768.0;
// The 12-bit auxiliary converter spans a quarter of vref: 2048 x 4 codes per vref.
constexpr double kAuxCodesPerVref = 8192.0;
constexpr double kAdcFullScale = 32767.0;
constexpr int kChannels = 8;

constexpr double kWhiteNoiseLsbRms = 0.5;
constexpr double kMainsHumLsb = 1.0;
constexpr double kMainsHz = 50.0;

// Only product 4099 reads its current with a positive gain; the six-resistor instruments invert it.
bool positiveCurrentGain(std::uint32_t productId) { return productId == 4099; }

double saneResistor(double ohms) {
    if (!(ohms >= kMinOhms)) return kMinOhms;
    return std::min(ohms, kMaxOhms);
}

// The converter's own noise and the 50 Hz the leads pick up, in ADC steps. A bench instrument shows
// both at about this size on its most sensitive ranges; they never reach the cell.
class ConverterNoise {
public:
    ConverterNoise(double scale, std::uint32_t seed)
        : scale_(std::isfinite(scale) && scale > 0 ? scale : 0.0) {
        // splitmix64 spreads a small seed over the whole state and never leaves it zero.
        std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        state_ = (z ^ (z >> 31)) | 1u;
        humPhase_ = static_cast<double>(next() >> 11) * 0x1.0p-53 * 2.0 * std::numbers::pi;
    }

    bool on() const { return scale_ > 0; }

    // The noise of one conversion at instrument time `seconds`.
    double lsb(double seconds) {
        // Four 16-bit uniforms from one draw: their sum is close enough to Gaussian for converter noise
        // and costs no logarithm. Each has variance 65536^2/12, the sum 65536^2/3.
        const std::uint64_t r = next();
        const double sum =
            static_cast<double>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48));
        const double gaussian = (sum - 2.0 * 65535.0) * (std::numbers::sqrt3 / 65536.0);
        const double cycles = seconds * kMainsHz;
        const double hum = std::sin(2.0 * std::numbers::pi * (cycles - std::floor(cycles)) + humPhase_);
        return scale_ * (kWhiteNoiseLsbRms * gaussian + kMainsHumLsb * hum);
    }

private:
    std::uint64_t next() {
        // xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }

    double scale_;
    std::uint64_t state_ = 1;
    double humPhase_ = 0.0;
};

class SimulatedFrontEnd final : public AnalogChain {
public:
    explicit SimulatedFrontEnd(const SimulatorConfig& config)
        : noise_(config.noise, config.noiseSeed), cell_(makeCell(config.cell)), dummy_(makeDummyCell()) {
        const HardwareConstants& hw = config.hardware;
        const double error =
            std::isfinite(hw.calibrationError) ? std::clamp(hw.calibrationError, -0.5, 0.5) : 0.0;
        const double trueFactor = 1.0 + error;
        const double vref =
            (std::isfinite(hw.vref) && hw.vref > 0 ? hw.vref : HardwareConstants{}.vref) * trueFactor;
        voltsPerLevel_ = vref / kPotentialCodeSpan;
        auxVoltsPerLevel_ = vref / kAuxCodesPerVref;
        codesPerVolt_ = kAdcCodesPerVref / vref;

        std::array<double, 6> r{};
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = saneResistor(hw.rangeResistors[i]) * trueFactor;
        for (std::size_t i = 0; i < r.size(); ++i) {
            sixOhms_[i] = r[i];
            // The program reads I = -code x vref / 32768 / gain with a negative gain on these products:
            // an anodic current must come out as a positive word to show positive.
            sixCodesPerAmp_[i] = r[i] * codesPerVolt_;
        }
        // Product 4099: R1..R4, each read directly and through the x10 stage, and R4 through x100.
        for (std::size_t i = 0; i < 8; ++i) fourOhms_[i] = r[i / 2] * (i % 2 == 1 ? 10.0 : 1.0);
        fourOhms_[8] = 100.0 * r[3];
        // Positive gains on product 4099: an anodic current comes out as a negative word.
        for (std::size_t i = 0; i < fourOhms_.size(); ++i)
            fourCodesPerAmp_[i] = -fourOhms_[i] * codesPerVolt_;

        shunt1A_ = saneResistor(hw.shunt1A) * trueFactor;
        shunt10mA_ = saneResistor(hw.shunt10mA) * trueFactor;
        boosterOffset_ = std::isfinite(hw.boosterOffset) ? hw.boosterOffset : 0.0;
        exIn_ = saneResistor(hw.exInResistor) * trueFactor;
        for (std::size_t i = 0; i < extOhms_.size(); ++i)
            extOhms_[i] = saneResistor(hw.extResistors[i]) * trueFactor;
        externalUnit_ = config.model == 16 || config.model == 17;
        boosterInput_ = externalUnit_ || config.model == 9 || config.model == 10;

        for (auto& channel : channels_) channel = makeCell(config.cell);
    }

    void reset() override {
        cell_->reset();
        dummy_->reset();
        for (auto& channel : channels_) channel->reset();
    }

    std::int16_t sample(const FrontEndState& state, std::int32_t level, double seconds) override {
        const double dt = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
        time_ += dt;
        return convert(mainReading(state, level, dt, true), time_);
    }

    std::int16_t channelSample(const FrontEndState& state, int channel, std::int32_t level,
                               std::uint8_t rangeIndex, double seconds) override {
        // A channel the instrument does not have reads its open input.
        if (channel < 0 || channel >= kChannels) return 0;
        const double dt = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
        const auto index = static_cast<std::size_t>(channel);
        channelTime_[index] += dt;
        CellModel& own = *channels_[index];
        own.setAuxiliaryVolts(state.auxLevel * auxVoltsPerLevel_);
        own.setStirring(state.stirring);
        const double volts = level * voltsPerLevel_;
        double amps;
        if (state.cellConnected) {
            amps = own.currentAfter(volts, dt);
        } else {
            own.restOffRelay(dt);
            amps = dummy_->currentAfter(volts, dt);
        }
        return convert(amps * sixCodesPerAmp_[std::min<std::size_t>(rangeIndex, 5)], channelTime_[index]);
    }

    std::uint16_t idleReading(const FrontEndState& state, std::int32_t level) override {
        return static_cast<std::uint16_t>(convert(mainReading(state, level, 0.0, false), time_));
    }

    void hold(const FrontEndState& state, std::int32_t level,
              const std::array<std::int32_t, kChannels>* channelLevels, double seconds) override {
        const double dt = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
        if (dt == 0.0) return;
        mainReading(state, level, dt, true);
        if (!channelLevels) return;
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            CellModel& own = *channels_[c];
            own.setAuxiliaryVolts(state.auxLevel * auxVoltsPerLevel_);
            own.setStirring(state.stirring);
            if (state.cellConnected)
                own.currentAfter((*channelLevels)[c] * voltsPerLevel_, dt);
            else
                own.restOffRelay(dt);
        }
    }

    void renewSolution() override {
        cell_->renewSolution();
        for (auto& channel : channels_) channel->renewSolution();
    }

private:
    bool galvanostatic(const FrontEndState& state) const {
        return state.galvanostatic || (state.boosterOn && state.boosterGalvanostatic);
    }

    // The resistor the main converter's voltage drives its current through in galvanostatic operation.
    double setpointOhms(const FrontEndState& state) const {
        if (state.boosterOn) return state.shunt1A ? shunt1A_ : shunt10mA_;
        if (positiveCurrentGain(state.productId))
            return fourOhms_[std::min<std::size_t>(state.currentRange, 8)];
        return sixOhms_[std::min<std::size_t>(state.currentRange, 5)];
    }

    // What the converter reads of the electrode's potential in galvanostatic operation, in ADC steps:
    // through the booster, the potential drives a current through its input resistor that the selected
    // range resistor reads; on the
    // instrument's own galvanostat the converter sees the electrode together with the setpoint across
    // the range resistor. (A booster state on a model without the board reads the electrode plainly.)
    double galvanostaticReading(const FrontEndState& state, double potential, double setpointVolts) const {
        if (state.boosterOn) {
            if (!boosterInput_) return potential * codesPerVolt_;
            return potential / exIn_ * sixOhms_[std::min<std::size_t>(state.currentRange, 5)] * codesPerVolt_;
        }
        return (potential + setpointVolts) * codesPerVolt_;
    }

    // The ADC steps an ampere of cell current reads in potentiostatic operation. On the instrument's own
    // ranges the current crosses the selected range resistor. Through the power booster (models 9, 10
    // with it switched in) it crosses the booster's 1 A or 10 mA shunt, and the external unit (models
    // 16, 17) always measures across its resistor of the selected external range; either drop drives a
    // current through the expansion's input resistor that the selected range resistor reads, so a
    // current I reads I x shunt x R / RExIn.
    double currentCodesPerAmp(const FrontEndState& state) const {
        if (positiveCurrentGain(state.productId))
            return fourCodesPerAmp_[std::min<std::size_t>(state.currentRange, 8)];
        const double codes = sixCodesPerAmp_[std::min<std::size_t>(state.currentRange, 5)];
        if (externalUnit_) return codes * extOhms_[std::min<std::size_t>(state.extRange, 5)] / exIn_;
        if (boosterInput_ && state.boosterOn) return codes * (state.shunt1A ? shunt1A_ : shunt10mA_) / exIn_;
        return codes;
    }

    // The voltage the potentiostat's output stage puts out for the main converter's `volts`. On the
    // models with the power expansion the converter drives the cell through the expansion's output
    // stage, which works on a doubled reference with the opposite sign: -2 x the converter's voltage,
    // booster in or out (the program's potential codes on these models are -2^31 / (2 vref) a volt).
    double outputVolts(double volts) const { return boosterInput_ ? -2.0 * volts : volts; }

    // The ADC input (in ADC steps, before noise) at the end of an interval of `dt`; `advance` false reads
    // the instant without moving any cell.
    double mainReading(const FrontEndState& state, std::int32_t level, double dt, bool advance) {
        const double volts = level * voltsPerLevel_;
        // A rotator follows the auxiliary converter whether or not the cell is on the relay.
        cell_->setAuxiliaryVolts(state.auxLevel * auxVoltsPerLevel_);
        cell_->setStirring(state.stirring);
        CellModel& connected = state.cellConnected ? *cell_ : *dummy_;
        // The cell off the relay rests: no current through it (see CellModel::restOffRelay).
        if (advance && !state.cellConnected) cell_->restOffRelay(dt);

        const double out = outputVolts(volts);
        if (state.openCircuit || galvanostatic(state)) {
            double amps = 0.0;
            if (!state.openCircuit) {
                if (state.boosterOn && externalUnit_)
                    amps = out / extOhms_[std::min<std::size_t>(state.extRange, 5)];
                else if (state.boosterOn)
                    amps = (out + boosterOffset_) / (state.shunt1A ? shunt1A_ : shunt10mA_);
                else
                    amps = out / setpointOhms(state);
            }
            const double potential =
                advance ? connected.potentialAfter(amps, dt) : connected.potentialAt(amps);
            return galvanostaticReading(state, potential, state.openCircuit ? 0.0 : out);
        }
        const double amps = advance ? connected.currentAfter(out, dt) : connected.currentAt(out);
        return amps * currentCodesPerAmp(state);
    }

    std::int16_t convert(double codes, double seconds) {
        if (noise_.on()) codes += noise_.lsb(seconds);
        if (std::isnan(codes)) codes = 0.0;
        return static_cast<std::int16_t>(std::nearbyint(std::clamp(codes, -kAdcFullScale, kAdcFullScale)));
    }

    double voltsPerLevel_ = 0.0;
    double auxVoltsPerLevel_ = 0.0;
    double codesPerVolt_ = 0.0;
    std::array<double, 6> sixOhms_{};
    std::array<double, 6> sixCodesPerAmp_{};
    std::array<double, 9> fourOhms_{};
    std::array<double, 9> fourCodesPerAmp_{};
    double shunt1A_ = 1.0;
    double shunt10mA_ = 1.0;
    double boosterOffset_ = 0.0;
    double exIn_ = 1e4;
    std::array<double, 6> extOhms_{};
    bool externalUnit_ = false;
    bool boosterInput_ = false;  // the models whose booster reads its potential through its input

    ConverterNoise noise_;
    std::unique_ptr<CellModel> cell_;
    std::unique_ptr<CellModel> dummy_;
    std::array<std::unique_ptr<CellModel>, kChannels> channels_;
    double time_ = 0.0;
    std::array<double, kChannels> channelTime_{};
};

}  // namespace

std::unique_ptr<AnalogChain> makeAnalogChain(const SimulatorConfig& config) {
    return std::make_unique<SimulatedFrontEnd>(config);
}

}  // namespace halvex::sim
