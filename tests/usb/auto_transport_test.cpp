/*
 * Exercises the transport that chooses between a USB link and a simulated one, using two fakes
 * that record what reaches them. A test asks for a device path, opens it, and sends a request on
 * the handle; the fake that logged the request shows which link was chosen. The choice travels in
 * the path's prefix and then in the handle.
 */
#include "platform/usb/auto_transport.h"

#include <gtest/gtest.h>

#include "platform/usb/fake_transport.h"

namespace halvex::usb {
namespace {

struct Pair {
    std::shared_ptr<FakeTransport> usb = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeTransport> simulated = std::make_shared<FakeTransport>();
    // Members are initialised in declaration order, so the link must stay below the two fakes it
    // takes.
    AutoTransport link{usb, simulated};
};

TEST(AutoTransport, PrefersTheUsbInstrument) {
    Pair p;
    const std::string path = p.link.devicePath(0);
    EXPECT_EQ(path, p.usb->devicePath(0));
    const DeviceHandle h = p.link.open(path);
    std::array<std::uint8_t, 4> data{};
    EXPECT_TRUE(p.link.transfer(h, {0xC0, 198}, data, 30).ok);
    EXPECT_EQ(p.usb->transfersOf(198).size(), 1u);
    EXPECT_TRUE(p.simulated->transfers().empty());
}

TEST(AutoTransport, FallsBackWhenNoUsbInstrumentOrNoUsbAtAll) {
    for (bool usbLayerMissing : {false, true}) {
        Pair p;
        if (usbLayerMissing)
            p.usb->setUsbLayerMissing(true);
        else
            p.usb->setPresent(false);
        const std::string path = p.link.devicePath(0);
        // A search limited to position 0 is a starts-with test.
        ASSERT_EQ(path.rfind(AutoTransport::kFallbackPrefix, 0), 0u) << path;
        const DeviceHandle h = p.link.open(path);
        ASSERT_NE(h, kInvalidHandle);
        std::array<std::uint8_t, 4> data{};
        EXPECT_TRUE(p.link.transfer(h, {0xC0, 198}, data, 30).ok);
        EXPECT_EQ(p.simulated->transfersOf(198).size(), 1u);
        p.link.close(h);
        EXPECT_EQ(p.simulated->closes(), 1);
        // Once closed, the handle must no longer reach the simulated link.
        EXPECT_FALSE(p.link.transfer(h, {0xC0, 198}, data, 30).ok);
    }
}

TEST(AutoTransport, NothingAnywhereIsNoDevice) {
    Pair p;
    p.usb->setPresent(false);
    p.simulated->setPresent(false);
    EXPECT_EQ(p.link.devicePath(0), kNoDevice);
}

TEST(AutoTransport, HandlesOfTheTwoNeverCollide) {
    Pair p;
    const DeviceHandle a = p.link.open(p.usb->devicePath(0));
    const DeviceHandle b = p.link.open(AutoTransport::kFallbackPrefix + p.simulated->devicePath(0));
    EXPECT_NE(a, b);  // both fakes hand out handle 1 of their own
    std::array<std::uint8_t, 1> data{};
    p.link.transfer(b, {0x40, 181}, data, 30);
    EXPECT_EQ(p.simulated->transfersOf(181).size(), 1u);
    EXPECT_TRUE(p.usb->transfersOf(181).empty());
}

TEST(AutoTransport, ReportsTheOpenProblemOfTheTransportTried) {
    Pair p;
    p.usb->setOpenRefused(true);
    // The simulated link would have opened, so an invalid handle shows that a refused USB open
    // does not fall back to it.
    EXPECT_EQ(p.link.open(p.link.devicePath(0)), kInvalidHandle);
    EXPECT_EQ(p.link.openProblem(), p.usb->openProblem());
}

}  // namespace
}  // namespace halvex::usb
