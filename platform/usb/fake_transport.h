#pragma once
// A recording transport for tests: every transfer is kept (setup bytes, data sent, the thread it came
// from), replies are scripted per request code, and the device can be plugged and unplugged at will.
// Thread-safe: the sampler's polls and the user-interface thread's commands may interleave.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/usb/transport.h"

namespace halvex::usb {

struct RecordedTransfer {
    SetupBytes setup;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> sent;  // the data stage of a host-to-device request
    std::thread::id thread;
    bool ok = false;
};

class FakeTransport final : public Transport {
public:
    // The reply to one request: its bytes (at most the request's length is copied) or a failure.
    struct Reply {
        std::vector<std::uint8_t> bytes;
        bool fail = false;
    };
    using Responder = std::function<Reply(const SetupBytes&, std::span<const std::uint8_t> sent)>;

    std::string devicePath(int memberIndex) override;
    DeviceHandle open(const std::string& path) override;
    void close(DeviceHandle handle) override;
    TransferResult transfer(DeviceHandle handle, const SetupBytes& setup, std::span<std::uint8_t> data,
                            int timeoutSeconds) override;
    std::string openProblem() const override;

    // Presence: an unplugged device disappears from the lookup and every open handle stops working.
    void setPresent(bool present);
    // A device that is present but cannot be opened (as without the udev rule's permission).
    void setOpenRefused(bool refused);
    // The USB layer itself is missing: the lookup gives kNoUsbLayer.
    void setUsbLayerMissing(bool missing);

    // Replies: queued ones for a request code are used first, then the responder of that code, then the
    // default (as many zero bytes as transferred by `defaultReplyLength`, capped by the length asked).
    void queueReply(std::uint8_t request, Reply reply);
    void setResponder(std::uint8_t request, Responder responder);
    void setDefaultReplyLength(std::uint32_t length);

    std::vector<RecordedTransfer> transfers() const;
    std::vector<RecordedTransfer> transfersOf(std::uint8_t request) const;
    void clearTransfers();
    int lookups() const;
    int opens() const;
    int closes() const;

private:
    mutable std::mutex mutex_;
    bool present_ = true;
    bool openRefused_ = false;
    bool usbMissing_ = false;
    DeviceHandle nextHandle_ = 1;
    std::vector<DeviceHandle> liveHandles_;
    std::map<std::uint8_t, std::deque<Reply>> queued_;
    std::map<std::uint8_t, Responder> responders_;
    std::uint32_t defaultReplyLength_ = 0;
    std::vector<RecordedTransfer> transfers_;
    int lookups_ = 0, opens_ = 0, closes_ = 0;
};

}  // namespace halvex::usb
