#include "instrument/protocol.h"

#include <cmath>

namespace halvex::protocol {

std::optional<std::uint32_t> productIdForModel(std::uint16_t model) {
    switch (model) {
        case 8:
        case 14: return 4352;
        case 4:
        case 5:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 15:
        case 16:
        case 17: return 4103;
        case 18: return 4104;
        case 1:
        case 2:
        case 3:
        case 6:
        case 7: return 4099;
        default: return std::nullopt;
    }
}

namespace {

std::uint8_t byteAt(std::span<const std::uint8_t> reply, std::size_t i) { return i < reply.size() ? reply[i] : 0; }

std::uint8_t lowByte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFFu); }

ControlRequest levelCodeRequest(std::uint8_t request, std::int32_t code, std::uint8_t indexHigh) {
    const LevelCode24Bytes bytes = encodeLevelCode24(code);
    return {{kVendorIn, request, bytes.valueLow, bytes.valueHigh, bytes.indexLow, indexHigh}, 7};
}

bool isPowerExpansion(std::uint16_t model) { return model == 9 || model == 10; }
bool isExternalBooster(std::uint16_t model) { return model == 16 || model == 17; }

}  // namespace

ControlRequest vendorRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint32_t length) {
    return {{kVendorIn, request, lowByte(value), lowByte(value >> 8u), lowByte(index), lowByte(index >> 8u)}, length};
}

std::optional<std::int64_t> roundToCode(double value) {
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (!std::isfinite(value) || std::fabs(value) > kLimit) return std::nullopt;
    // nearbyint rounds in the current mode, which the program never changes from nearest-even.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

LevelCode24Bytes encodeLevelCode24(std::int32_t code) {
    const auto bits = static_cast<std::uint32_t>(code);
    return {lowByte(bits >> 8u), lowByte(bits >> 16u), lowByte(bits)};
}

std::int32_t decodeLevelCode24(const LevelCode24Bytes& bytes) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes.valueHigh) << 16u |
                               static_cast<std::uint32_t>(bytes.valueLow) << 8u | bytes.indexLow;
    // Sign-extend from bit 23.
    return (bits & 0x800000u) ? static_cast<std::int32_t>(bits) - 0x1000000 : static_cast<std::int32_t>(bits);
}

std::optional<std::int32_t> levelCode24(double level, double vref) {
    if (vref == 0) return std::nullopt;
    const auto code = roundToCode(level / vref * 32768.0 * 256.0);
    if (!code) return std::nullopt;
    // Only the low 24 bits reach the converter; the truncation to 32 bits keeps them.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*code));
}

std::optional<std::int32_t> dacCode24(double volts, std::int32_t codesPerMV) {
    const auto potentialCode = roundToCode(volts * 1000.0 * codesPerMV);
    if (!potentialCode) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*potentialCode / 256));
}

std::optional<std::int32_t> dac12ACode(double x, double vref) {
    if (vref == 0) return std::nullopt;
    const auto code = roundToCode(x * 4.0 / vref * 2048.0);
    if (!code) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*code));
}

ControlRequest generalCommand(std::uint8_t cmd, std::uint8_t lo, std::uint8_t hi) {
    return {{kVendorIn, cmd, lo, hi, 0, 0}, kStatusReplyLength};
}

ControlRequest statusCommand(Code code) { return generalCommand(code); }

ControlRequest getADC0Request() { return vendorRequest(kGetADC, 0, 0, 4); }

// The main potential converter takes the same three bytes as the offset and channel converters. Its code
// is sent as 24-bit two's complement: placing the bytes by signed division and remainder would make a
// small negative potential (code -1) arrive as the positive code 255, so the electrode would be driven
// to the wrong side of zero.
ControlRequest setDACRequest(std::int32_t code) { return levelCodeRequest(kSetDAC, code, 0); }

ControlRequest setCurrentRangeRequest(std::uint8_t index) { return vendorRequest(kSetCurrentRange, index, 0, 4); }

ControlRequest samplePollRequest(std::uint32_t length) { return vendorRequest(kSamplePoll, 0, 0, length); }

namespace {
void putBigEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}
std::uint32_t getBigEndian(const std::uint8_t* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
    return value;
}
}  // namespace

std::array<std::uint8_t, kWaveformBlockLength> encodeWaveformBlock(const WaveformBlock& block) {
    std::array<std::uint8_t, kWaveformBlockLength> bytes{};
    bytes[0] = block.mode;
    putBigEndian(&bytes[1], static_cast<std::uint32_t>(block.start), 4);
    putBigEndian(&bytes[5], static_cast<std::uint32_t>(block.stepA), 4);
    putBigEndian(&bytes[9], static_cast<std::uint32_t>(block.stepB), 4);
    putBigEndian(&bytes[13], block.countA, 2);
    putBigEndian(&bytes[15], block.countB, 2);
    // The firmware reads the timer's low half first.
    putBigEndian(&bytes[17], block.timerWord & 0xFFFFu, 2);
    putBigEndian(&bytes[19], block.timerWord >> 16u, 2);
    putBigEndian(&bytes[21], block.cycles, 2);
    bytes[23] = block.repeat;
    return bytes;
}

WaveformBlock decodeWaveformBlock(std::span<const std::uint8_t, kWaveformBlockLength> bytes) {
    WaveformBlock block;
    block.mode = bytes[0];
    block.start = static_cast<std::int32_t>(getBigEndian(&bytes[1], 4));
    block.stepA = static_cast<std::int32_t>(getBigEndian(&bytes[5], 4));
    block.stepB = static_cast<std::int32_t>(getBigEndian(&bytes[9], 4));
    block.countA = static_cast<std::uint16_t>(getBigEndian(&bytes[13], 2));
    block.countB = static_cast<std::uint16_t>(getBigEndian(&bytes[15], 2));
    block.timerWord = getBigEndian(&bytes[17], 2) | getBigEndian(&bytes[19], 2) << 16u;
    block.cycles = static_cast<std::uint16_t>(getBigEndian(&bytes[21], 2));
    block.repeat = bytes[23];
    return block;
}

ControlRequest waveformBlockRequest(std::uint32_t length) {
    ControlRequest request = vendorRequest(kWaveformBlock, 0x1F00, 0, length);
    request.setup[0] = kVendorOutEndpoint;
    return request;
}

ControlRequest blockReadRequest() {
    ControlRequest request = vendorRequest(kBlockRead, 0, 0, kStatusReplyLength);
    request.setup[0] = kStandardIn;
    return request;
}

ControlRequest setDAC12ARequest(std::int32_t code) {
    // The converter's control nibble 0xC0 sits above the 12 data bits; code bits above 11 are dropped.
    const auto bits = static_cast<std::uint32_t>(code);
    return {{kVendorIn, kSetDAC12A, lowByte(bits), static_cast<std::uint8_t>(0xC0u + ((bits >> 8u) & 0x0Fu)), 0, 0}, 7};
}

ControlRequest setOCRRequest(std::int32_t code) { return levelCodeRequest(kOffsetDAC, code, 0); }

ControlRequest getPtRequest() { return vendorRequest(kOffsetDAC, 0, 0, 4); }

ControlRequest getSerialRequest() { return vendorRequest(kGetSerial, 0, 0, 4); }

ControlRequest setChannelDACRequest(std::uint8_t channel, std::int32_t code) {
    return levelCodeRequest(kChannelDAC, code, channel);
}

ControlRequest channelCommand(Code code, std::uint8_t channel) {
    return vendorRequest(code, channel, 0, kStatusReplyLength);
}

ControlRequest setChannelRangeRequest(std::uint8_t channel, std::uint8_t index) {
    return {{kVendorIn, kChannelRange, index, channel, 0, 0}, 8};
}

ControlRequest expansionWriteRequest(std::uint8_t select, std::uint8_t data) {
    return {{kVendorIn, kExpansionWrite, select, data, 0, 0}, kStatusReplyLength};
}

int decodeADC0(std::span<const std::uint8_t> reply) { return byteAt(reply, 0) + 256 * byteAt(reply, 1); }

double adcVolts(int reading, double vref) {
    const auto signedReading = static_cast<std::int16_t>(static_cast<std::uint16_t>(reading & 0xFFFF));
    return signedReading * vref / 32768.0;
}

std::uint32_t decodeGetPt(std::span<const std::uint8_t> reply) {
    return byteAt(reply, 0) | static_cast<std::uint32_t>(byteAt(reply, 1)) << 8u |
           static_cast<std::uint32_t>(byteAt(reply, 2)) << 16u;
}

std::uint32_t decodeSerial(std::span<const std::uint8_t> reply) {
    return decodeGetPt(reply) | static_cast<std::uint32_t>(byteAt(reply, 3)) << 24u;
}

PollReply classifyPollReply(std::span<const std::uint8_t> received) {
    if (received.size() == 5) return PollReply::EndOfRun;
    if (received.size() == 6 && received[0] == kSamplePoll) {
        if (received[1] == 0x55) return PollReply::NoData;
        if (received[1] == 0xAA) return PollReply::BufferFull;
    }
    return PollReply::Data;
}

int adcPollResult(std::span<const std::uint8_t> received) {
    return received.size() == 6 && received[0] == kSamplePoll ? 2 : 1;
}

std::vector<std::int16_t> pollWords(std::span<const std::uint8_t> received) {
    std::vector<std::int16_t> words(received.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(received[2 * i] | received[2 * i + 1] << 8));
    return words;
}

std::optional<double> rangeGainFor(std::uint32_t productId, std::uint8_t index, const std::array<double, 10>& rangeRes) {
    if (productId == 4099) {
        // Four resistors R1..R4, each also read through the x10 stage; R4 also through x100.
        if (index > 8) return std::nullopt;
        if (index == 8) return 100.0 * rangeRes[3];
        const double resistor = rangeRes[index / 2];
        return index % 2 == 0 ? resistor : 10.0 * resistor;
    }
    const bool sixResistors = productId == 4098 || productId == 4102 || productId == 4103 || productId == 4104 ||
                              (productId >= 4352 && productId <= 4607);
    // The current of these instruments comes out of the converter with the opposite sign, hence the
    // negative gains.
    if (sixResistors && index <= 5) return -rangeRes[index];
    return std::nullopt;
}

std::optional<double> channelGainFor(std::uint32_t productId, std::uint8_t index, const std::array<double, 10>& rangeRes) {
    if (productId >= 4352 && productId <= 4607 && index <= 5) return -rangeRes[index];
    return std::nullopt;
}

bool sendsModeCommands(std::uint32_t productId) { return productId == 4099; }

ExpansionSequence pulseSequence(std::uint8_t select, std::uint8_t data, std::uint8_t idle) {
    return {ExpansionStep::write(select, data), ExpansionStep::wait(kRelaySettleMs), ExpansionStep::write(select, idle)};
}

PowerPlan powerPlan(PowerCommand command, std::uint16_t model, std::uint8_t board, std::uint8_t pwrState) {
    PowerPlan plan;
    const auto pulseBoard = static_cast<std::uint8_t>(board + 0x40);  // the power expansion of models 9, 10
    const auto boosterBoard = static_cast<std::uint8_t>(board + 0x20);  // the booster of models 16, 17
    const auto write = [&](std::uint8_t data) { plan.steps.push_back(ExpansionStep::write(boosterBoard, data)); };
    const auto settle = [&] { plan.steps.push_back(ExpansionStep::wait(kRelaySettleMs)); };

    switch (command) {
    // The range and external-supply relays sit on the same board for every model.
    case PowerCommand::EXOn: plan.steps = pulseSequence(pulseBoard, 247); return plan;
    case PowerCommand::EXOff: plan.steps = pulseSequence(pulseBoard, 251); return plan;
    case PowerCommand::SetTo1A: plan.steps = pulseSequence(pulseBoard, 127); return plan;
    case PowerCommand::SetTo10mA: plan.steps = pulseSequence(pulseBoard, 191); return plan;
    default: break;
    }

    if (isPowerExpansion(model)) {
        switch (command) {
        case PowerCommand::CellOn: plan.steps = pulseSequence(pulseBoard, 253); break;
        case PowerCommand::CellOff: plan.steps = pulseSequence(pulseBoard, 254); break;
        case PowerCommand::OpenCircuit: plan.unsupported = true; break;
        case PowerCommand::GALmode: plan.steps = pulseSequence(pulseBoard, 223); break;
        case PowerCommand::POTmode: plan.steps = pulseSequence(pulseBoard, 239); break;
        default: break;
        }
    } else if (isExternalBooster(model)) {
        switch (command) {
        case PowerCommand::CellOn:
            write(13), write(23), settle(), write(15), write(31);
            break;
        case PowerCommand::CellOff:
            write(14), write(27), settle(), write(15), write(31);
            break;
        case PowerCommand::OpenCircuit:
            write(23), settle(), write(31);
            break;
        case PowerCommand::GALmode:
            plan.pwrState = static_cast<std::uint8_t>((pwrState & 0x0F) | 0x20 | 0x0C);
            write(*plan.pwrState);
            plan.offset = PowerPlan::Offset::Galvanostatic;
            break;
        case PowerCommand::POTmode:
            plan.pwrState = static_cast<std::uint8_t>(((pwrState & 0x0F) | 0x20) & 0xF3);
            write(*plan.pwrState);
            plan.offset = PowerPlan::Offset::Potentiostatic;
            break;
        default: break;
        }
    }
    return plan;
}

ExtRangePlan extRangePlan(std::uint8_t board, std::uint8_t index, std::uint8_t pwrState) {
    ExtRangePlan plan;
    if (index > 5) return plan;
    plan.valid = true;
    const auto select = static_cast<std::uint8_t>(board + 0x20);
    const std::uint8_t first = index <= 1 ? 7 : 11;
    const std::uint8_t second = index == 1 || index == 5 ? 30 : 29;
    plan.steps = {ExpansionStep::write(select, first), ExpansionStep::write(select, second),
                  ExpansionStep::wait(kRelaySettleMs), ExpansionStep::write(select, 15),
                  ExpansionStep::write(select, 31)};
    if (index >= 2 && index <= 4) {
        const int decade = index == 2 ? 1 : index == 3 ? 2 : 0;
        plan.pwrState = static_cast<std::uint8_t>(((pwrState & 0x0C) | 0x20) + decade);
        plan.steps.push_back(ExpansionStep::write(select, *plan.pwrState));
    }
    return plan;
}

std::string usbCommandLogLine(std::uint8_t request, std::uint32_t transferred) {
    return "USB Command: " + std::to_string(request) + " Transferred " + std::to_string(transferred) + " bytes";
}

std::string rangeLogLine(std::uint32_t transferred) {
    return "USB Command: IV.  Transferred " + std::to_string(transferred) + " bytes";
}

std::string transferredLogLine(std::uint32_t transferred) {
    return "Transferred " + std::to_string(transferred) + " bytes";
}

std::string hexDumpLine(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        line.push_back(kDigits[b >> 4]);
        line.push_back(kDigits[b & 0x0F]);
        line.push_back(' ');
    }
    return line;
}

}  // namespace halvex::protocol
