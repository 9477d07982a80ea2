/*
 * Plays a single device at the path "fake:0" from scripted state, all of it guarded by one mutex.
 * A test sets presence and replies, the code under test looks up, opens and transfers, and the
 * test then reads back the recorded transfers and counters. A transfer works only on a handle that
 * open() issued and that neither close() nor an unplugging has ended.
 */
#include "platform/usb/fake_transport.h"

#include <algorithm>

namespace halvex::usb {

std::string FakeTransport::devicePath(int memberIndex) {
    std::lock_guard lock(mutex_);
    ++lookups_;
    // Checked before presence, so a missing layer hides a device that is plugged in.
    if (usbMissing_) return kNoUsbLayer;
    if (!present_ || memberIndex != 0) return kNoDevice;
    return "fake:0";
}

DeviceHandle FakeTransport::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Counts attempts, refused ones included.
    ++opens_;
    if (!present_ || openRefused_ || path != "fake:0") return kInvalidHandle;
    const DeviceHandle handle = nextHandle_++;
    liveHandles_.push_back(handle);
    return handle;
}

void FakeTransport::close(DeviceHandle handle) {
    std::lock_guard lock(mutex_);
    ++closes_;
    std::erase(liveHandles_, handle);
}

std::string FakeTransport::openProblem() const {
    std::lock_guard lock(mutex_);
    // An open that failed because the device is absent or the path is wrong gives no text here.
    return present_ && openRefused_ ? std::string("fake: permission denied") : std::string();
}

TransferResult FakeTransport::transfer(DeviceHandle handle, const SetupBytes& setup,
                                       std::span<std::uint8_t> data, int /*timeoutSeconds*/) {
    Responder responder;
    Reply reply;
    bool haveReply = false;
    RecordedTransfer record{
        setup, static_cast<std::uint16_t>(data.size()), {}, std::this_thread::get_id(), false};
    if (!setup.deviceToHost()) record.sent.assign(data.begin(), data.end());
    {
        std::lock_guard lock(mutex_);
        const bool live =
            present_ && std::find(liveHandles_.begin(), liveHandles_.end(), handle) != liveHandles_.end();
        if (!live) {
            // A transfer on a dead handle is still recorded, with ok false, and uses up no queued
            // reply.
            transfers_.push_back(record);
            return {};
        }
        auto queued = queued_.find(setup.request);
        // A used-up queue stays in the map, so it must also be tested for being empty before the
        // responder gets its turn.
        if (queued != queued_.end() && !queued->second.empty()) {
            reply = std::move(queued->second.front());
            queued->second.pop_front();
            haveReply = true;
        } else if (auto found = responders_.find(setup.request); found != responders_.end()) {
            // Copied, so that setResponder() may replace the stored one while this one runs.
            responder = found->second;
        } else {
            // With a default length of 8 and room for 4, the reply is 4 zero bytes; with the
            // initial 0 the transfer succeeds with none.
            reply.bytes.assign(std::min<std::size_t>(defaultReplyLength_, data.size()), 0);
            haveReply = true;
        }
    }
    // The responder runs outside the lock: it may call back into the fake (to unplug, for example).
    if (!haveReply) reply = responder(setup, record.sent);

    TransferResult result;
    if (!reply.fail) {
        result.ok = true;
        if (setup.deviceToHost()) {
            // A reply of 2 bytes into a buffer of 64 reports 2 and leaves the other 62 as they
            // were.
            const std::size_t count = std::min(reply.bytes.size(), data.size());
            std::copy_n(reply.bytes.begin(), count, data.begin());
            result.transferred = static_cast<std::uint32_t>(count);
        } else {
            result.transferred = static_cast<std::uint32_t>(data.size());
        }
    }
    record.ok = result.ok;
    std::lock_guard lock(mutex_);
    // Recorded only once the reply is known, so a responder does not find its own transfer in
    // transfers(), and concurrent ones are listed in order of completion.
    transfers_.push_back(std::move(record));
    return result;
}

void FakeTransport::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
    // Plugging in again does not revive old handles; the device must be opened anew and gets a new
    // number.
    if (!present) liveHandles_.clear();
}

void FakeTransport::setOpenRefused(bool refused) {
    std::lock_guard lock(mutex_);
    // Affects later opens only; handles already open keep working.
    openRefused_ = refused;
}

void FakeTransport::setUsbLayerMissing(bool missing) {
    std::lock_guard lock(mutex_);
    usbMissing_ = missing;
}

void FakeTransport::queueReply(std::uint8_t request, Reply reply) {
    std::lock_guard lock(mutex_);
    queued_[request].push_back(std::move(reply));
}

void FakeTransport::setResponder(std::uint8_t request, Responder responder) {
    std::lock_guard lock(mutex_);
    responders_[request] = std::move(responder);
}

void FakeTransport::setDefaultReplyLength(std::uint32_t length) {
    std::lock_guard lock(mutex_);
    defaultReplyLength_ = length;
}

std::vector<RecordedTransfer> FakeTransport::transfers() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which later transfers do not change.
    return transfers_;
}

std::vector<RecordedTransfer> FakeTransport::transfersOf(std::uint8_t request) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedTransfer> result;
    for (const auto& t : transfers_)
        if (t.setup.request == request) result.push_back(t);
    return result;
}

void FakeTransport::clearTransfers() {
    std::lock_guard lock(mutex_);
    // The lookup, open and close counters run on.
    transfers_.clear();
}

int FakeTransport::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}
int FakeTransport::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}
int FakeTransport::closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

}  // namespace halvex::usb
