#pragma once
// The instrument's vendor protocol on the wire: each command of the command set as a function from
// values to the six setup bytes and the data length of its control request, and each reply as a function
// from bytes back to values. No USB handle, no Qt, no component state: `Tuqor` (commands.cpp) sends what
// these functions build and keeps the state; the tests check the bytes here one by one.
//
// Request frame: every command is a vendor request on the control endpoint, device to host (0xC0), with
// wIndex 0 unless a function says otherwise; the device answers with up to `length` reply bytes (most
// commands ask for a 2048-byte reply the instrument fills with a status it defines itself).
//
// Rounding: every conversion of a level to a converter code rounds to the nearest integer, ties to even.
// A level that cannot be represented (not finite, or a reference voltage of zero) has no code: the
// functions that compute codes return nothing, and the command that asked sends nothing.
//
// Threads: pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvex::protocol {

// --- Identity -----------------------------------------------------------------------------------------

// The USB product id an InstrumentModel code reports; nothing for model 0 and unknown models.
std::optional<std::uint32_t> productIdForModel(std::uint16_t model);

// --- Request frame ------------------------------------------------------------------------------------

inline constexpr std::uint8_t kVendorIn = 0xC0;   // vendor request, device to host, device recipient
inline constexpr std::uint32_t kStatusReplyLength = 2048;

// The request codes of the command set.
enum Code : std::uint8_t {
    kGetADC = 179,
    kSetDAC = 180,
    kSetCurrentRange = 181,
    kToCell = 182,
    kToDummy = 183,
    kStartRun = 184,
    kStopRun = 185,
    kPauseRun = 186,
    kWaveformBlock = 187,
    kSamplePoll = 189,
    kPotentiostatic = 192,
    kGalvanostatic = 193,
    kSwitchOn = 194,   // auxiliary output on
    kSwitchOff = 195,  // auxiliary output off (also `Suspend`)
    kSetDAC12A = 196,
    kOffsetDAC = 197,  // `setOCR` writes it, `GetPt` reads it
    kGetSerial = 198,
    kChannelDAC = 199,
    kChannelOn = 200,
    kChannelOff = 201,
    kChannelActive = 202,
    kChannelInactive = 203,
    kChannelRange = 204,
    kExpansionWrite = 208,
    kBlockRead = 210,
};

// One control request as the program describes it: bmRequestType, bRequest, wValue low, wValue high,
// wIndex low, wIndex high, plus the data length (which is also wLength).
struct ControlRequest {
    std::array<std::uint8_t, 6> setup{};
    std::uint32_t length = 0;

    std::uint8_t requestType() const { return setup[0]; }
    std::uint8_t request() const { return setup[1]; }
    std::uint16_t value() const { return static_cast<std::uint16_t>(setup[2] | setup[3] << 8); }
    std::uint16_t index() const { return static_cast<std::uint16_t>(setup[4] | setup[5] << 8); }
    bool operator==(const ControlRequest&) const = default;
};

ControlRequest vendorRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint32_t length);

// --- Level codes ----------------------------------------------------------------------------------------

// Nearest integer, ties to even; nothing for a value that is not finite or lies beyond ±2^62 (no
// converter of the instrument comes near that, so such a value is a fault of the caller).
std::optional<std::int64_t> roundToCode(double value);

// Where the 24-bit converters take their code: wValue low = bits 15..8, wValue high = bits 23..16,
// wIndex low = bits 7..0 of the code as 24-bit two's complement (bits above 23 are dropped).
struct LevelCode24Bytes {
    std::uint8_t valueLow = 0, valueHigh = 0, indexLow = 0;
    bool operator==(const LevelCode24Bytes&) const = default;
};
LevelCode24Bytes encodeLevelCode24(std::int32_t code);
// The code back from its three bytes, sign-extended from bit 23.
std::int32_t decodeLevelCode24(const LevelCode24Bytes& bytes);

// Code of a level in volts for the 24-bit offset and channel converters: level / vref x 8,388,608.
std::optional<std::int32_t> levelCode24(double level, double vref);
// Code of the main potential converter: the 32-bit potential code volts x 1000 x codesPerMV, rounded,
// then divided by 256 truncating toward zero (its 24 significant bits).
std::optional<std::int32_t> dacCode24(double volts, std::int32_t codesPerMV);
// Code of the 12-bit auxiliary converter: x x 4 / vref x 2048, rounded (only its low 12 bits are sent).
std::optional<std::int32_t> dac12ACode(double x, double vref);

// --- Requests, one per command --------------------------------------------------------------------------

// `USBCMD3` (cmd, lo, hi), the general form of `USBCMD` and `USBCMD2`: wValue = hi x 256 + lo, 2048.
ControlRequest generalCommand(std::uint8_t cmd, std::uint8_t lo = 0, std::uint8_t hi = 0);
// The fixed commands without arguments (`settocell` 182, `settodummy` 183, `StartEXP` 184, `StopEXP`
// 185, `PauseEXP` 186, `setPOTMode` 192, `setGALMode` 193, switch on 194, `Suspend` 195): 2048.
ControlRequest statusCommand(Code code);

ControlRequest getADC0Request();                           // 179, 4 bytes
ControlRequest setDACRequest(std::int32_t code);           // 180, level code bytes, 7 bytes
ControlRequest setCurrentRangeRequest(std::uint8_t index); // 181, wValue index, 4 bytes
ControlRequest samplePollRequest(std::uint32_t length = kStatusReplyLength);  // 189
ControlRequest setDAC12ARequest(std::int32_t code);        // 196, wValue 0xC000 + low 12 bits, 7 bytes
ControlRequest setOCRRequest(std::int32_t code);           // 197, level code bytes, 7 bytes
ControlRequest getPtRequest();                             // 197, 4 bytes
ControlRequest getSerialRequest();                         // 198, 4 bytes
// 199, level code bytes with the channel in wIndex high, 7 bytes.
ControlRequest setChannelDACRequest(std::uint8_t channel, std::int32_t code);
// 200..203 (on, off, active, inactive), wValue channel, 2048.
ControlRequest channelCommand(Code code, std::uint8_t channel);
// 204, wValue channel x 256 + index, 8 bytes.
ControlRequest setChannelRangeRequest(std::uint8_t channel, std::uint8_t index);
// 208, wValue data x 256 + select, 2048: one byte to an expansion board or display.
ControlRequest expansionWriteRequest(std::uint8_t select, std::uint8_t data);

// --- Waveform blocks ----------------------------------------------------------------------------------

inline constexpr std::uint8_t kVendorOutEndpoint = 0x42;  // vendor request, host to device, endpoint recipient
inline constexpr std::uint8_t kStandardIn = 0x80;         // standard request, device to host (block read)
inline constexpr std::uint32_t kWaveformBlockLength = 24;
inline constexpr std::uint32_t kShortBlockLength = 16;

// One block of the instrument's waveform program: `cycles` points, each phase A for countA timer
// periods then phase B for countB periods, the level moving by stepA and stepB (converter codes).
struct WaveformBlock {
    std::uint8_t mode = 1;  // pacing mode 1, 2 or 3
    std::int32_t start = 0;
    std::int32_t stepA = 0;
    std::int32_t stepB = 0;
    std::uint16_t countA = 0;
    std::uint16_t countB = 0;
    std::uint32_t timerWord = 0;
    std::uint16_t cycles = 0;
    std::uint8_t repeat = 1;
    bool operator==(const WaveformBlock&) const = default;
};

// The 24 bytes of a block: mode; start, stepA, stepB big-endian; countA, countB big-endian; the timer
// word as its low half then its high half, each big-endian; cycles big-endian; repeat.
std::array<std::uint8_t, kWaveformBlockLength> encodeWaveformBlock(const WaveformBlock& block);
WaveformBlock decodeWaveformBlock(std::span<const std::uint8_t, kWaveformBlockLength> bytes);
// 0x42 / 187, wValue 0x1F00, wIndex 0; `length` 24 (or 16 for the short variant).
ControlRequest waveformBlockRequest(std::uint32_t length = kWaveformBlockLength);
// 0x80 / 210, 2048 bytes: one read of buffered words without the poll's markers (a test read).
ControlRequest blockReadRequest();

// --- Replies --------------------------------------------------------------------------------------------
// Reply buffers are the whole buffer of the request; bytes the instrument did not send read as 0.

// `getADC0`: byte 0 + 256 x byte 1 (0..65535).
int decodeADC0(std::span<const std::uint8_t> reply);
// `getADC`: the 16-bit reading taken as signed, x vref / 32768.
double adcVolts(int reading, double vref);
// `GetPt`: byte 0 + 256 x byte 1 + 65536 x byte 2.
std::uint32_t decodeGetPt(std::span<const std::uint8_t> reply);
// `getserial`: the four bytes as a little-endian 32-bit number.
std::uint32_t decodeSerial(std::span<const std::uint8_t> reply);

// The sample poll's reply forms, told apart by the bytes that came (only those, not the whole buffer).
enum class PollReply { EndOfRun, NoData, BufferFull, Data };
PollReply classifyPollReply(std::span<const std::uint8_t> received);
// `ADC`'s result: 2 when exactly 6 bytes came and the first is 0xBD (a marker reply), else 1.
int adcPollResult(std::span<const std::uint8_t> received);
// The data words of a data reply: each pair of bytes one little-endian word; an odd last byte is dropped.
std::vector<std::int16_t> pollWords(std::span<const std::uint8_t> received);

// --- Current-range gains --------------------------------------------------------------------------------

// `rangeGain` for `setcurrentrange` (index) on an instrument of `productId`; nothing = leave it as it is.
// `rangeRes` holds R1..R10. The potentiostats of product 4099 measure the current with a positive gain
// over four resistors and three decades; the others with the negative gain of one of six resistors.
std::optional<double> rangeGainFor(std::uint32_t productId, std::uint8_t index, const std::array<double, 10>& rangeRes);
// A channel's gain for `setchannelrange` (multi-channel products 4352..4607 only); nothing = unchanged.
std::optional<double> channelGainFor(std::uint32_t productId, std::uint8_t index, const std::array<double, 10>& rangeRes);

// Whether `setPOTMode` / `setGALMode` send their request: only product 4099 switches the mode by command.
bool sendsModeCommands(std::uint32_t productId);

// --- Power expansion and external current ranges -------------------------------------------------------

// One step of a relay sequence on an expansion board: a write (request 208) or a pause that lets the
// relays settle before the next write.
struct ExpansionStep {
    enum class Kind : std::uint8_t { Write, Wait };
    Kind kind = Kind::Write;
    std::uint8_t select = 0;
    std::uint8_t data = 0;
    int waitMs = 0;

    static ExpansionStep write(std::uint8_t select, std::uint8_t data) { return {Kind::Write, select, data, 0}; }
    static ExpansionStep wait(int ms) { return {Kind::Wait, 0, 0, ms}; }
    bool operator==(const ExpansionStep&) const = default;
};
using ExpansionSequence = std::vector<ExpansionStep>;

inline constexpr int kRelaySettleMs = 10;
inline constexpr std::uint8_t kPulseIdle = 255;

// A pulse: write `data`, let the relay settle, write the idle data.
ExpansionSequence pulseSequence(std::uint8_t select, std::uint8_t data, std::uint8_t idle = kPulseIdle);

enum class PowerCommand { CellOn, CellOff, OpenCircuit, GALmode, POTmode, EXOn, EXOff, SetTo1A, SetTo10mA };

// What a power-expansion command does on a model: the writes, the new `pwrState` (when it changes), the
// offset level to set afterwards, and whether the model refuses the command with
// "Not supported by your device!".
struct PowerPlan {
    enum class Offset { None, Galvanostatic, Potentiostatic };
    ExpansionSequence steps;
    std::optional<std::uint8_t> pwrState;
    Offset offset = Offset::None;
    bool unsupported = false;
};
inline constexpr const char* kNotSupported = "Not supported by your device!";

PowerPlan powerPlan(PowerCommand command, std::uint16_t model, std::uint8_t board, std::uint8_t pwrState);

// `EXTIVRange` (board, index): the writes and the new `pwrState`; indexes above 5 are no range of the
// external board (nothing is sent).
struct ExtRangePlan {
    ExpansionSequence steps;
    std::optional<std::uint8_t> pwrState;
    bool valid = false;
};
ExtRangePlan extRangePlan(std::uint8_t board, std::uint8_t index, std::uint8_t pwrState);

// --- Log lines ------------------------------------------------------------------------------------------

std::string usbCommandLogLine(std::uint8_t request, std::uint32_t transferred);  // "USB Command: %d Transferred %d bytes"
std::string rangeLogLine(std::uint32_t transferred);  // "USB Command: IV.  Transferred %d bytes"
std::string transferredLogLine(std::uint32_t transferred);  // "Transferred %d bytes"
// Each byte as two upper-case hexadecimal digits followed by a blank; "" for no bytes.
std::string hexDumpLine(std::span<const std::uint8_t> bytes);

}  // namespace halvex::protocol
