// The instrument's poll replies on any bytes, as the sampler takes them. The input: 4 bytes where the
// ring stands (taken modulo its size, so that replies wrap at its end), 2 bytes of the ADC offset, 1
// byte whether the log is on, then replies, each a 16-bit length (little-endian, at most the poll's
// 2048 bytes) and its bytes. Each reply is classified by its length and marker; a data reply's whole
// words are stored from where the ring stood and the index and the count move by exactly that many,
// wrapping inside the ring; only the markers set the end and overflow flags; the log gets one line.
#include <memory>
#include <span>

#include "fuzz/fuzz_support.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/services/log_sink.h"
#include "platform/usb/fake_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex;
    static LogSink* sink = new LogSink;
    static Tuqor* uqor = [] {
        fuzz::coreApplication();
        auto* u = new Tuqor(std::make_shared<usb::FakeTransport>());
        u->Timer2->stop();
        u->setLogSink(sink);
        return u;
    }();
    if (size < 7) return 0;
    TUSBThread& sampler = *uqor->USBRead;
    const std::uint32_t at = static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                             static_cast<std::uint32_t>(data[3]) << 24;
    sampler.writeIndex = static_cast<std::int32_t>(at % static_cast<std::uint32_t>(TUSBThread::kRingSize));
    sampler.adcOffset = static_cast<std::int16_t>(data[4] | data[5] << 8);
    const bool logged = (data[6] & 1) != 0;
    sink->setEnabled(logged);
    std::size_t pos = 7;
    while (pos + 2 <= size) {
        std::size_t length = static_cast<std::size_t>(data[pos] | data[pos + 1] << 8);
        pos += 2;
        length = std::min({length, static_cast<std::size_t>(TUSBThread::kPollLength), size - pos});
        const std::span<const std::uint8_t> reply(data + pos, length);
        pos += length;
        sampler.endFlag = false;
        sampler.overflowFlag = false;
        const std::int32_t index = sampler.writeIndex;
        const std::int64_t count = sampler.runSampleCount;
        const protocol::PollReply kind = protocol::classifyPollReply(reply);
        const TUSBThread::PollOutcome outcome = sampler.handleReply(reply);
        const auto words = static_cast<std::int64_t>(length / 2);
        const bool stored = outcome == TUSBThread::PollOutcome::Data;
        if (stored != (kind == protocol::PollReply::Data)) __builtin_trap();
        if (sampler.writeIndex < 0 || sampler.writeIndex >= TUSBThread::kRingSize) __builtin_trap();
        if (sampler.runSampleCount != count + (stored ? words : 0)) __builtin_trap();
        if (sampler.writeIndex !=
            static_cast<std::int32_t>((index + (stored ? words : 0)) % TUSBThread::kRingSize))
            __builtin_trap();
        if (sampler.endFlag != (outcome == TUSBThread::PollOutcome::EndOfRun)) __builtin_trap();
        if (sampler.overflowFlag != (outcome == TUSBThread::PollOutcome::BufferFull)) __builtin_trap();
        if (sink->take().size() != (logged ? 1u : 0u)) __builtin_trap();
    }
    return 0;
}
