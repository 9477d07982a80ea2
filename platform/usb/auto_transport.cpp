/*
 * Puts two transports behind one interface and keeps the table that tells them apart. A lookup
 * returns a path, open() picks the transport from that path's prefix and issues a handle of its
 * own, and close() and transfer() translate that handle back through the table. The clock and poll
 * questions go to whichever transport has the open instrument.
 */
#include "platform/usb/auto_transport.h"

namespace halvex::usb {

AutoTransport::AutoTransport(std::shared_ptr<Transport> usb, std::shared_ptr<Transport> fallback)
    : usb_(std::move(usb)), fallback_(std::move(fallback)) {}

std::string AutoTransport::devicePath(int memberIndex) {
    const std::string usbPath = usb_->devicePath(memberIndex);
    if (usbPath != kNoDevice && usbPath != kNoUsbLayer) return usbPath;
    // No USB instrument (or no USB at all, as in a container): the simulated one is always there.
    const std::string simulated = fallback_->devicePath(memberIndex);
    // With neither instrument found, the USB answer is returned, so the caller can still tell a
    // missing USB layer from an empty port.
    if (simulated == kNoDevice || simulated == kNoUsbLayer) return usbPath;
    return kFallbackPrefix + simulated;
}

DeviceHandle AutoTransport::open(const std::string& path) {
    Transport* target = usb_.get();
    std::string inner = path;
    if (path.rfind(kFallbackPrefix, 0) == 0) {
        target = fallback_.get();
        // "sim:fake:0" reaches the fallback as "fake:0"; the prefix means nothing to it.
        inner = path.substr(std::string(kFallbackPrefix).size());
    }
    const DeviceHandle handle = target->open(inner);
    std::lock_guard lock(mutex_);
    // Set before the result is checked, so that openProblem() asks the transport that has just
    // refused.
    lastOpenTried_ = target;
    if (handle == kInvalidHandle) return kInvalidHandle;
    // The two transports may issue equal handle numbers, so the inner one cannot serve as the key.
    const DeviceHandle outer = next_++;
    handles_[outer] = {target, handle};
    return outer;
}

bool AutoTransport::fallbackOpen() const {
    std::lock_guard lock(mutex_);
    for (const auto& [outer, opened] : handles_)
        if (opened.transport == fallback_.get()) return true;
    return false;
}

void AutoTransport::close(DeviceHandle handle) {
    Opened opened{};
    {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return;
        opened = it->second;
        handles_.erase(it);
    }
    // Called after the lock is released, so a slow close does not hold up transfers on other
    // handles.
    opened.transport->close(opened.inner);
}

TransferResult AutoTransport::transfer(DeviceHandle handle, const SetupBytes& setup,
                                       std::span<std::uint8_t> data, int timeoutSeconds) {
    Opened opened{};
    {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end()) return {};
        opened = it->second;
    }
    // The entry was copied out under the lock; a transfer may last until its timeout, and the
    // table stays usable meanwhile.
    return opened.transport->transfer(opened.inner, setup, data, timeoutSeconds);
}

Transport& AutoTransport::openTransport() const { return fallbackOpen() ? *fallback_ : *usb_; }

InstrumentClock* AutoTransport::instrumentClock() { return openTransport().instrumentClock(); }

std::uint32_t AutoTransport::pollLength() const { return openTransport().pollLength(); }

bool AutoTransport::pollWaitsForData() const { return openTransport().pollWaitsForData(); }

std::string AutoTransport::openProblem() const {
    std::lock_guard lock(mutex_);
    return lastOpenTried_ ? lastOpenTried_->openProblem() : std::string();
}

}  // namespace halvex::usb
