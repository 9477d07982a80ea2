#include "simulator/firmware.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace halvex::sim {
namespace {

// The request codes and frame types are the program's own (instrument/protocol.h).
using namespace protocol;

constexpr std::uint16_t kEndlessCount = 65535;

// Expansion boards on the instrument's internal bus (board 0 of each kind).
constexpr std::uint8_t kRangeBoard = 0x20;  // the external range unit of the 1 A / 12 V models
constexpr std::uint8_t kPulseBoard = 0x40;  // the power expansion's latching relays
constexpr std::uint8_t kDisplay = 0x44;
constexpr std::size_t kDisplayWidth = 16;

// The 32-bit level arithmetic of the converter registers wraps, as the microcontroller's does.
std::int32_t wrapAdd(std::int32_t level, std::int64_t delta) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(level) +
                                     static_cast<std::uint32_t>(static_cast<std::uint64_t>(delta)));
}

// The 24-bit code the converter requests carry: wValue low = bits 15..8, wValue high = bits 23..16,
// wIndex low = bits 7..0, two's complement.
std::int32_t code24(const usb::SetupBytes& setup) {
    const std::uint32_t bits = static_cast<std::uint32_t>(setup.valueHigh) << 16 |
                               static_cast<std::uint32_t>(setup.valueLow) << 8 | setup.indexLow;
    return (bits & 0x800000u) ? static_cast<std::int32_t>(bits) - 0x1000000 : static_cast<std::int32_t>(bits);
}

// A 24-bit converter drives the top 24 bits of the 32-bit level the waveform engine works in.
std::int32_t levelOfCode24(std::int32_t code) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(code) << 8);
}

bool isEightChannel(std::uint32_t productId) { return productId >= 4352 && productId <= 4607; }

// A data reply of exactly three words whose first word reads as a marker on the wire would be taken for
// the marker by the host; such a reply is cut to two words and the third goes with the next poll.
bool looksLikeMarker(std::uint16_t word) { return word == 0x55BD || word == 0xAABD; }

}  // namespace

std::optional<ProgramBlock> parseProgramBlock(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != protocol::kWaveformBlockLength) return std::nullopt;
    const ProgramBlock block = protocol::decodeWaveformBlock(bytes.first<protocol::kWaveformBlockLength>());
    if (block.mode < 1 || block.mode > 3) return std::nullopt;
    return block;
}

std::int64_t timerPeriodNs(std::uint32_t timerWord) {
    const std::int64_t counts = 65536 - static_cast<std::int64_t>(timerWord & 0xFFFFu);
    const std::int64_t prescaler = (timerWord >> 16) == 0 ? 1 : static_cast<std::int64_t>(timerWord >> 16);
    return (counts * prescaler * 1000 + 6) / 12;
}

SimulatedFirmware::SimulatedFirmware(const SimulatorConfig& config, std::unique_ptr<AnalogChain> chain,
                                     std::shared_ptr<SimClock> clock)
    : config_(config), chain_(std::move(chain)), clock_(std::move(clock)) {
    if (!chain_) throw std::invalid_argument("SimulatedFirmware needs an analogue chain");
    if (!clock_) clock_ = std::make_shared<ScaledWallClock>(config.speed);
    frontEnd_.productId = productIdOfModel(config.model);
    eightChannel_ = isEightChannel(frontEnd_.productId);
    const std::uint16_t model = config.model;
    hasPulseBoard_ = model == 9 || model == 10 || model == 16 || model == 17;
    hasRangeBoard_ = model == 16 || model == 17;
    // At least one full eight-channel sampling instant must fit.
    fifo_.assign(std::max<std::uint32_t>(config.fifoWords, 2 * kChannelCount), 0);
    yieldFill_ = fifo_.size() / 2;
    fifoYields_ = nextFifoYields_ = config.fifoYields;
    chain_->reset();
    lockstep_ = dynamic_cast<LockstepClock*>(clock_.get());
    clockNs_ = clock_->nowNs();
}

SimulatedFirmware::~SimulatedFirmware() = default;

double SimulatedFirmware::auxiliaryVolts() const {
    // The 12-bit converter spans half its reference (8192 codes per vref), as the front end reads it.
    const HardwareConstants& hw = config_.hardware;
    const double vref = std::isfinite(hw.vref) && hw.vref > 0 ? hw.vref : HardwareConstants{}.vref;
    return auxLevel_ * vref / 8192.0;
}

std::optional<std::uint32_t> SimulatedFirmware::transfer(const usb::SetupBytes& setup,
                                                         std::span<std::uint8_t> data) {
    catchUp();
    switch (setup.requestType) {
        case kVendorIn:
            return vendorRequest(setup, data);
        case kVendorOutEndpoint:
            if (setup.request == kWaveformBlock) return receiveBlock(data);
            return std::nullopt;
        case kStandardIn:
            if (setup.request != kBlockRead || data.size() < 2) return std::nullopt;
            // The test read: buffered words without the poll's markers.
            return readWords(data, static_cast<std::uint32_t>(
                                       std::min<std::size_t>({kMaxPollWords, data.size() / 2, fifoCount_})));
        default:
            return std::nullopt;
    }
}

std::optional<std::uint32_t> SimulatedFirmware::vendorRequest(const usb::SetupBytes& setup,
                                                              std::span<std::uint8_t> data) {
    const std::size_t length = data.size();
    const bool statusFits = length >= kStatusReplyBytes;
    const auto status = [&]() -> std::optional<std::uint32_t> {
        data[0] = setup.request;
        data[1] = kStatusDone;
        return kStatusReplyBytes;
    };
    switch (setup.request) {
        case kGetADC: {
            if (length != 4) return std::nullopt;
            const std::uint16_t reading = chain_->idleReading(frontEnd_, level_);
            data[0] = static_cast<std::uint8_t>(reading & 0xFF);
            data[1] = static_cast<std::uint8_t>(reading >> 8);
            data[2] = data[3] = 0;
            return 4;
        }
        case kSetDAC:
            if (length != 7) return std::nullopt;
            level_ = levelOfCode24(code24(setup));
            return status();
        case kSetCurrentRange:
            if (length != 4) return std::nullopt;
            frontEnd_.currentRange = setup.valueLow;
            return status();
        case kToCell:
        case kToDummy:
            if (!statusFits) return std::nullopt;
            frontEnd_.cellConnected = setup.request == kToCell;
            if (frontEnd_.cellConnected && config_.freshSolutionOnConnect) chain_->renewSolution();
            return status();
        case kStartRun:
            if (!statusFits) return std::nullopt;
            startRun();
            return status();
        case kStopRun:
            if (!statusFits) return std::nullopt;
            if (running_) stopRun(Terminal::End);
            return status();
        case kPauseRun:
            if (!statusFits) return std::nullopt;
            if (running_) paused_ = !paused_;
            return status();
        case kSamplePoll:
            return poll(data);
        case kPotentiostatic:
        case kGalvanostatic:
            if (!statusFits) return std::nullopt;
            frontEnd_.galvanostatic = setup.request == kGalvanostatic;
            return status();
        case kSwitchOn:
        case kSwitchOff:
            if (!statusFits) return std::nullopt;
            {
                const bool on = setup.request == kSwitchOn;
                if (config_.model == 15 || config_.model == 13) {
                    // The stirrer models: the stirrer of model 15 follows the switch, the remote one of
                    // model 13 changes state at each pulse (the switch going on); while it turns the
                    // solution is the bulk beyond the stirred layer (FrontEndState::stirring).
                    if (config_.model == 15) stirring_ = on;
                    if (config_.model == 13 && on && !auxSwitchOn_) stirring_ = !stirring_;
                    frontEnd_.stirring = stirring_;
                } else if (on) {
                    // A stirrer on this switch brings the bulk solution back to the electrode.
                    chain_->renewSolution();
                }
                auxSwitchOn_ = on;
                return status();
            }
        case kSetDAC12A:
            if (length != 7) return std::nullopt;
            // The converter's control nibble sits above its 12 data bits.
            auxLevel_ = static_cast<std::uint16_t>(setup.value() & 0x0FFFu);
            frontEnd_.auxLevel = auxLevel_;
            return status();
        case kOffsetDAC:
            if (length == 7) {
                frontEnd_.offsetCode = code24(setup);
                return status();
            }
            if (length == 4) {
                const auto bits = static_cast<std::uint32_t>(frontEnd_.offsetCode);
                data[0] = static_cast<std::uint8_t>(bits);
                data[1] = static_cast<std::uint8_t>(bits >> 8);
                data[2] = static_cast<std::uint8_t>(bits >> 16);
                return 3;
            }
            return std::nullopt;
        case kGetSerial:
            if (length != 4) return std::nullopt;
            for (int i = 0; i < 4; ++i)
                data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(config_.serial >> (8 * i));
            return 4;
        case kChannelDAC:
            if (length != 7 || setup.indexHigh >= kChannelCount) return std::nullopt;
            channels_[setup.indexHigh].level = levelOfCode24(code24(setup));
            return status();
        case kChannelOn:
        case kChannelOff:
        case kChannelActive:
        case kChannelInactive: {
            if (!statusFits || setup.value() >= kChannelCount) return std::nullopt;
            ChannelConverter& channel = channels_[setup.value()];
            if (setup.request == kChannelOn || setup.request == kChannelOff)
                channel.on = setup.request == kChannelOn;
            else
                channel.active = setup.request == kChannelActive;
            return status();
        }
        case kChannelRange:
            if (length != 8 || setup.valueHigh >= kChannelCount) return std::nullopt;
            channels_[setup.valueHigh].range = setup.valueLow;
            return status();
        case kExpansionWrite:
            if (!statusFits) return std::nullopt;
            expansionWrite(setup.valueLow, setup.valueHigh);
            return status();
        default:
            return std::nullopt;
    }
}

// --- Waveform program and run control --------------------------------------------------------------

std::optional<std::uint32_t> SimulatedFirmware::receiveBlock(std::span<const std::uint8_t> data) {
    // The program memory is busy while a run plays from it.
    if (running_) return std::nullopt;
    const std::optional<ProgramBlock> wire = parseProgramBlock(data);
    if (!wire) return std::nullopt;
    // The first block of a new program begins the set-up of the next run: a cell configured since
    // goes in now, so that it lives through that run's quiet time.
    if (programPlayed_ || blocks_.empty()) takeNextChain();
    if (programPlayed_) {
        blocks_.clear();
        programPlayed_ = false;
    }
    if (blocks_.size() >= 3) return std::nullopt;
    Block block;
    block.wire = *wire;
    block.periodNs = timerPeriodNs(wire->timerWord);
    if (wire->cycles == kEndlessCount) {
        if (wire->countA == kEndlessCount)
            block.endlessPhase = 0;
        else if (wire->countB == kEndlessCount)
            block.endlessPhase = 1;
    }
    blocks_.push_back(block);
    return static_cast<std::uint32_t>(data.size());
}

void SimulatedFirmware::configureNextRun(std::unique_ptr<AnalogChain> chain, double speed, bool fifoYields) {
    if (chain) nextChain_ = std::move(chain);
    nextSpeed_ = speed;
    nextFifoYields_ = fifoYields;
}

void SimulatedFirmware::takeNextChain() {
    if (nextChain_) chain_ = std::move(nextChain_);
}

void SimulatedFirmware::startRun() {
    takeNextChain();
    if (nextSpeed_ > 0) {
        // The request that starts the run has just caught up at the old speed; the new one runs from here.
        if (auto* wall = dynamic_cast<ScaledWallClock*>(clock_.get())) wall->setSpeed(nextSpeed_);
        if (lockstep_) lockstep_->setSpeed(nextSpeed_);
        nextSpeed_ = 0;
    }
    fifoYields_ = nextFifoYields_;
    clearFifo();
    // The cell goes on from the state the time before the run left it in: the quiet time at the initial
    // potential, or whatever was applied before.
    cursor_ = Cursor{};
    programNs_ = playedNs_ = 0;
    instants_ = 0;
    runWords_ = 0;
    running_ = true;
    paused_ = false;
    terminal_ = Terminal::None;
    programPlayed_ = true;
    // A program without time (no blocks, or only empty ones) ends at once.
    play();
}

void SimulatedFirmware::stopRun(Terminal terminal) {
    running_ = false;
    paused_ = false;
    terminal_ = terminal;
}

void SimulatedFirmware::catchUp() {
    const std::int64_t now = clock_->nowNs();
    if (now > clockNs_) {
        if (running_ && !paused_) {
            programNs_ += now - clockNs_;
        } else {
            holdCells(static_cast<double>(now - clockNs_) * 1e-9);
        }
        clockNs_ = now;
    }
    // Periods owed from before a pause are still played: their instants have passed. A clock the
    // program drives owes nothing beyond its pauses, so all of it is played now.
    if (!running_) return;
    while (!play() && engaged()) {
    }
    // A run that ended within this catch-up leaves the cell under the level it ended at for the rest of
    // the time (a run held back by its FIFO has given that time up).
    if (!running_ && programNs_ > playedNs_) holdCells(static_cast<double>(programNs_ - playedNs_) * 1e-9);
}

void SimulatedFirmware::holdCells(double seconds) {
    std::array<std::int32_t, kChannelCount> levels{};
    for (std::size_t c = 0; c < levels.size(); ++c)
        levels[c] = channels_[c].active ? level_ : channels_[c].level;
    chain_->hold(frontEnd_, level_, eightChannel_ ? &levels : nullptr, seconds);
    // A running stirrer on the switch keeps the solution at its bulk composition; the stirrer models'
    // own stirrer holds it at the edge of its stirred layer instead (FrontEndState::stirring).
    if (auxSwitchOn_ && config_.model != 13 && config_.model != 15) chain_->renewSolution();
}

bool SimulatedFirmware::play() {
    std::int64_t budget = kPeriodsPerCatchUp;
    while (running_) {
        if (budget <= 0) return false;
        if (!settle()) {
            stopRun(Terminal::End);
            return true;
        }
        const Block& block = blocks_[cursor_.block];
        const bool endless = cursor_.phase == block.endlessPhase;
        // Whole periods whose end has passed; the part of a period still running stays owed.
        std::int64_t periods = std::min((programNs_ - playedNs_) / block.periodNs, budget);
        if (periods <= 0) return true;
        if (!endless) {
            const std::uint32_t count = cursor_.phase == 0 ? block.wire.countA : block.wire.countB;
            periods = std::min<std::int64_t>(periods, count - cursor_.period);
        }
        bool overflow = false;
        const std::int64_t played = playPeriods(block, periods, endless, &overflow);
        playedNs_ += played * block.periodNs;
        budget -= played;
        if (!endless) cursor_.period += static_cast<std::uint32_t>(played);
        if (overflow) {
            stopRun(Terminal::BufferFull);
            return true;
        }
        if (played < periods) {
            // Held back by the FIFO: the instrument's time stands still from the end of the last period
            // played. What the clock ran on meanwhile is not owed, or it would come as a burst that
            // fills the FIFO the moment the sampler has made room.
            programNs_ = playedNs_;
            return true;
        }
    }
    return true;
}

// Moves the cursor to the next period to play: enters blocks (at their start code), skips empty ones,
// closes finished phases. False when the program is over.
bool SimulatedFirmware::settle() {
    for (;;) {
        if (cursor_.block >= blocks_.size()) return false;
        const Block& block = blocks_[cursor_.block];
        const ProgramBlock& wire = block.wire;
        if (!cursor_.entered) {
            if (wire.cycles == 0) {
                ++cursor_.block;
                continue;
            }
            cursor_ = Cursor{cursor_.block, 0, 0, 0, 0, true, 1};
            level_ = wire.start;
            if (wire.countA == 0 && wire.countB == 0) {
                // Points without time: only the level moves (pacing mode 1 steps at the phase ends).
                if (wire.mode == 1) {
                    const std::int64_t perRepeat = static_cast<std::int64_t>(wire.cycles) *
                                                   (static_cast<std::int64_t>(wire.stepA) + wire.stepB);
                    const int repeats = std::max<int>(wire.repeat, 1);
                    for (int r = 0; r < repeats; ++r)
                        level_ = wrapAdd(level_, r % 2 == 0 ? perRepeat : -perRepeat);
                }
                ++cursor_.block;
                cursor_.entered = false;
                continue;
            }
        }
        if (cursor_.phase == block.endlessPhase) return true;
        const std::uint32_t count = cursor_.phase == 0 ? wire.countA : wire.countB;
        if (cursor_.period < count) return true;
        completePhase(block);
    }
}

void SimulatedFirmware::completePhase(const Block& block) {
    const ProgramBlock& wire = block.wire;
    if (wire.mode == 1) {
        const std::int32_t step = cursor_.phase == 0 ? wire.stepA : wire.stepB;
        level_ = wrapAdd(level_, static_cast<std::int64_t>(cursor_.sign) * step);
    }
    cursor_.period = 0;
    if (cursor_.phase == 0) {
        cursor_.phase = 1;
        return;
    }
    cursor_.phase = 0;
    if (++cursor_.point < wire.cycles) return;
    // A repeated block (the middle segment of a sweep) turns round on every repeat.
    cursor_.point = 0;
    cursor_.sign = -cursor_.sign;
    if (++cursor_.repeat < std::max<std::uint32_t>(wire.repeat, 1)) return;
    ++cursor_.block;
    cursor_.entered = false;
}

std::int64_t SimulatedFirmware::playPeriods(const Block& block, std::int64_t periods, bool endless,
                                            bool* overflow) {
    return eightChannel_ ? playChannels(block, periods, endless, overflow)
                         : playSingle(block, periods, endless, overflow);
}

std::int64_t SimulatedFirmware::playSingle(const Block& block, std::int64_t periods, bool endless,
                                           bool* overflow) {
    const ProgramBlock& wire = block.wire;
    const double seconds = static_cast<double>(block.periodNs) * 1e-9;
    if (wire.mode == 1) {
        // One sample at the end of every period, at the level of the period; the hot loop of the
        // instrument, kept free of anything but the chain and the FIFO.
        if (engaged()) growFifo(static_cast<std::size_t>(periods));
        const std::size_t room = engaged() || !fifoYields_ ? fifoRoom()
                                 : fifoCount_ < yieldFill_ ? yieldFill_ - fifoCount_
                                                           : std::size_t{0};
        const std::int64_t fits = std::min<std::int64_t>(periods, static_cast<std::int64_t>(room));
        AnalogChain& chain = *chain_;
        const std::int32_t level = level_;
        for (std::int64_t i = 0; i < fits; ++i)
            push(static_cast<std::uint16_t>(chain.sample(frontEnd_, level, seconds)));
        instants_ += static_cast<std::uint64_t>(fits);
        if (fits < periods && !fifoYields_) *overflow = true;
        return fits;
    }
    // Pacing modes 2 and 3: the level steps at the start of every period; the cell follows each step and
    // the reading at the end of the phase's last period is the one kept.
    const std::int64_t step =
        static_cast<std::int64_t>(cursor_.sign) * (cursor_.phase == 0 ? wire.stepA : wire.stepB);
    const std::uint32_t count = cursor_.phase == 0 ? wire.countA : wire.countB;
    const bool grows = engaged();
    if (grows) growFifo(static_cast<std::size_t>(periods));
    for (std::int64_t i = 0; i < periods; ++i) {
        if (!grows && fifoYields_ && fifoCount_ >= yieldFill_) return i;
        level_ = wrapAdd(level_, step);
        const std::int16_t reading = chain_->sample(frontEnd_, level_, seconds);
        if (endless || cursor_.period + i + 1 != count) continue;
        if (fifoRoom() == 0) {
            *overflow = true;
            return i;
        }
        push(static_cast<std::uint16_t>(reading));
        ++instants_;
    }
    return periods;
}

std::int64_t SimulatedFirmware::playChannels(const Block& block, std::int64_t periods, bool endless,
                                             bool* overflow) {
    const ProgramBlock& wire = block.wire;
    const double seconds = static_cast<double>(block.periodNs) * 1e-9;
    std::array<int, kChannelCount> on{};
    std::size_t onCount = 0;
    for (int c = 0; c < kChannelCount; ++c)
        if (channels_[static_cast<std::size_t>(c)].on) on[onCount++] = c;
    const std::size_t words = 2 * onCount;
    const bool stepsEachPeriod = wire.mode != 1;
    const std::int64_t step = stepsEachPeriod ? static_cast<std::int64_t>(cursor_.sign) *
                                                    (cursor_.phase == 0 ? wire.stepA : wire.stepB)
                                              : 0;
    const std::uint32_t count = cursor_.phase == 0 ? wire.countA : wire.countB;
    std::array<std::int16_t, kChannelCount> readings{};
    const bool grows = engaged();
    for (std::int64_t i = 0; i < periods; ++i) {
        if (grows && fifoRoom() < words)
            growFifo(words * static_cast<std::size_t>(std::min<std::int64_t>(periods - i, 4096)));
        // A period starts only when its instant will fit whole, even in a FIFO of a few instants.
        if (!grows && fifoYields_ && (fifoCount_ >= yieldFill_ || fifoRoom() < words)) return i;
        if (stepsEachPeriod) level_ = wrapAdd(level_, step);
        for (std::size_t k = 0; k < onCount; ++k) {
            const ChannelConverter& channel = channels_[static_cast<std::size_t>(on[k])];
            readings[k] = chain_->channelSample(frontEnd_, on[k], channel.active ? level_ : channel.level,
                                                channel.range, seconds);
        }
        const bool sampled = !stepsEachPeriod || (!endless && cursor_.period + i + 1 == count);
        if (!sampled) continue;
        if (fifoRoom() < words) {
            *overflow = true;
            return i;
        }
        for (std::size_t k = 0; k < onCount; ++k) {
            push(static_cast<std::uint16_t>(on[k] << 8));
            push(static_cast<std::uint16_t>(readings[k]));
        }
        ++instants_;
    }
    return periods;
}

// --- Keeping time with the program ---------------------------------------------------------------------

double SimulatedFirmware::pace() const {
    if (!lockstep_) return 1.0;
    return lockstep_->asFastAsPossible() ? 0.0 : lockstep_->speed();
}

void SimulatedFirmware::engage() {
    if (!lockstep_ || lockstep_->engaged()) return;
    catchUp();
    // The run's instrument begins with its set-up: its pace is the one the program keeps to.
    if (nextSpeed_ > 0) {
        lockstep_->setSpeed(nextSpeed_);
        nextSpeed_ = 0;
    }
    lockstep_->engage();
    clockNs_ = lockstep_->nowNs();
}

void SimulatedFirmware::release() {
    if (!lockstep_ || !lockstep_->engaged()) return;
    catchUp();
    demandLimit_ = 0;
    lockstep_->release();
    clockNs_ = lockstep_->nowNs();
}

void SimulatedFirmware::pass(std::int64_t ns) {
    if (ns <= 0) return;
    if (lockstep_) lockstep_->advance(ns);
    catchUp();
}

void SimulatedFirmware::growFifo(std::size_t words) {
    if (fifoRoom() >= words) return;
    std::vector<std::uint16_t> larger(std::max(fifo_.size() * 2, fifoCount_ + words));
    for (std::size_t i = 0; i < fifoCount_; ++i) {
        larger[i] = fifo_[fifoHead_];
        if (++fifoHead_ == fifo_.size()) fifoHead_ = 0;
    }
    fifo_ = std::move(larger);
    fifoHead_ = 0;
    fifoTail_ = fifoCount_;
}

// Plays on until the FIFO holds `words` (or the run ends, or reaches its word limit): the clock moves on
// by the periods played. Each round asks for no more periods than can make the words still missing, so
// the run never goes past the limit.
void SimulatedFirmware::playDemanded(std::size_t words) {
    while (demandCanPlay() && fifoCount_ < words) {
        if (!settle()) {
            stopRun(Terminal::End);
            return;
        }
        const Block& block = blocks_[cursor_.block];
        const ProgramBlock& wire = block.wire;
        const std::uint64_t missing = std::min<std::uint64_t>(words - fifoCount_, demandLimit_ - runWords_);
        std::int64_t periods = 0;
        if (eightChannel_) {
            std::uint64_t on = 0;
            for (const ChannelConverter& c : channels_) on += c.on ? 1 : 0;
            const std::uint64_t perInstant = std::max<std::uint64_t>(2 * on, 1);
            periods = static_cast<std::int64_t>(std::max<std::uint64_t>(missing / perInstant, 1));
            if (wire.mode != 1) periods = 1;  // a sample at each phase end: step by period
        } else if (wire.mode == 1) {
            periods = static_cast<std::int64_t>(missing);
        } else {
            // A word at the end of each phase: this phase's rest, then the shortest phase for each more.
            if (cursor_.phase == block.endlessPhase) return;  // no sample until the run is stopped
            const std::uint32_t count = cursor_.phase == 0 ? wire.countA : wire.countB;
            const std::uint32_t shortest =
                std::max<std::uint32_t>(1, std::min(wire.countA == 0 ? wire.countB : wire.countA,
                                                    wire.countB == 0 ? wire.countA : wire.countB));
            periods = static_cast<std::int64_t>(count - cursor_.period) +
                      static_cast<std::int64_t>(missing - 1) * shortest;
        }
        periods = std::clamp<std::int64_t>(periods, 1, kPeriodsPerCatchUp);
        const std::int64_t target = playedNs_ + periods * block.periodNs;
        if (target > programNs_) {
            const std::int64_t ns = target - programNs_;
            lockstep_->advance(ns);
            clockNs_ = lockstep_->nowNs();
            programNs_ = target;
        }
        play();
    }
}

// --- FIFO and polls -----------------------------------------------------------------------------------

std::uint32_t SimulatedFirmware::readWords(std::span<std::uint8_t> data, std::uint32_t words) {
    for (std::uint32_t i = 0; i < words; ++i) {
        const std::uint16_t word = fifo_[fifoHead_];
        if (++fifoHead_ == fifo_.size()) fifoHead_ = 0;
        data[2 * i] = static_cast<std::uint8_t>(word & 0xFF);
        data[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    fifoCount_ -= words;
    return 2 * words;
}

std::optional<std::uint32_t> SimulatedFirmware::poll(std::span<std::uint8_t> data) {
    if (data.size() < kNoDataReply.size()) return std::nullopt;
    // As fast as possible the instrument hands the sampler all it asks for in one poll (a real one's
    // firmware sends 1024 words at most); on demand it first plays that far.
    const std::size_t most =
        lockstep_ && lockstep_->asFastAsPossible() ? data.size() / 2 : std::size_t{kMaxPollWords};
    if (demandCanPlay() && fifoCount_ < most) playDemanded(most);
    if (fifoCount_ > 0) {
        auto words = static_cast<std::uint32_t>(std::min<std::size_t>({most, data.size() / 2, fifoCount_}));
        if (words == 3 && looksLikeMarker(fifo_[fifoHead_])) words = 2;
        return readWords(data, words);
    }
    const auto reply = [&](std::span<const std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), data.begin());
        return static_cast<std::uint32_t>(bytes.size());
    };
    if (running_) return reply(kNoDataReply);
    // The end of a run is told once, after its last sample has gone out.
    const Terminal terminal = terminal_;
    terminal_ = Terminal::None;
    switch (terminal) {
        case Terminal::End:
            return reply(kEndOfRunReply);
        case Terminal::BufferFull:
            return reply(kBufferFullReply);
        case Terminal::None:
            break;
    }
    return reply(kNoDataReply);
}

// --- Expansion boards ---------------------------------------------------------------------------------

void SimulatedFirmware::expansionWrite(std::uint8_t select, std::uint8_t data) {
    if (select == kDisplay) {
        display_.push_back(static_cast<char>(data));
        if (display_.size() > kDisplayWidth) display_.erase(0, display_.size() - kDisplayWidth);
        return;
    }
    // A write to a board the model does not have goes nowhere on the bus.
    if (select == kPulseBoard && hasPulseBoard_)
        pulseBoardWrite(data);
    else if (select == kRangeBoard && hasRangeBoard_)
        rangeBoardWrite(data);
}

// The power expansion's latching relays: each data bit drives one coil, active low; 255 is idle.
void SimulatedFirmware::pulseBoardWrite(std::uint8_t data) {
    const auto coils = static_cast<std::uint8_t>(~data);
    if (coils & 0x01) boosterCellConnected_ = false;
    if (coils & 0x02) boosterCellConnected_ = true;
    if (coils & 0x04) frontEnd_.boosterOn = false;
    if (coils & 0x08) frontEnd_.boosterOn = true;
    if (coils & 0x10) frontEnd_.boosterGalvanostatic = false;
    if (coils & 0x20) frontEnd_.boosterGalvanostatic = true;
    if (coils & 0x40) frontEnd_.shunt1A = false;
    if (coils & 0x80) frontEnd_.shunt1A = true;
}

// The external range unit: bytes with bit 5 set load its mode register (bits 2-3 both set =
// galvanostatic, bits 0-1 the decade of the middle ranges); bytes below 32 address two groups of coils,
// bit 4 choosing the group and a low bit among bits 0-3 choosing the coil. The unit acts on the
// pattern of pending coils when the second group returns to idle (31).
void SimulatedFirmware::rangeBoardWrite(std::uint8_t data) {
    if (data & 0x20) {
        frontEnd_.boosterGalvanostatic = (data & 0x0C) == 0x0C;
        extDecade_ = data & 0x03;
        updateExtRange();
        return;
    }
    if (data & 0x10) {
        if (data == 31)
            rangeBoardStrobe();
        else
            rangeBoardGroupB_ = data;
    } else if (data != 15) {
        rangeBoardGroupA_ = data;
    }
}

void SimulatedFirmware::rangeBoardStrobe() {
    const std::uint8_t a = rangeBoardGroupA_, b = rangeBoardGroupB_;
    rangeBoardGroupA_ = rangeBoardGroupB_ = 0;
    if (a == 13 && b == 23) {
        boosterCellConnected_ = true;
        frontEnd_.openCircuit = false;
    } else if (a == 14 && b == 27) {
        boosterCellConnected_ = false;
        frontEnd_.openCircuit = false;
    } else if (a == 0 && b == 23) {
        frontEnd_.openCircuit = true;
    } else if ((a == 7 || a == 11) && (b == 29 || b == 30)) {
        extHighBank_ = a == 11;
        extOddRange_ = b == 30;
        updateExtRange();
    }
}

void SimulatedFirmware::updateExtRange() {
    if (!extHighBank_)
        frontEnd_.extRange = extOddRange_ ? 1 : 0;
    else if (extOddRange_)
        frontEnd_.extRange = 5;
    else
        frontEnd_.extRange = extDecade_ == 1 ? 2 : extDecade_ == 2 ? 3 : 4;
}

}  // namespace halvex::sim
