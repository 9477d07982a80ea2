/*
 * Pins down the behaviour of the fake transport that other tests rely on: scripted replies, a log
 * of transfers, and switches for an absent device, a missing USB layer and a refused open.
 */
#include "platform/usb/fake_transport.h"

#include <gtest/gtest.h>

namespace halvex::usb {
namespace {

TEST(FakeTransport, ScriptedRepliesAreCutToTheLengthAsked) {
    FakeTransport fake;
    const DeviceHandle h = fake.open(fake.devicePath(0));
    ASSERT_NE(h, kInvalidHandle);
    fake.queueReply(198, {{1, 2, 3, 4, 5, 6}});
    std::array<std::uint8_t, 4> reply{};
    const TransferResult r = fake.transfer(h, {0xC0, 198}, reply, 30);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.transferred, 4u);
    EXPECT_EQ(reply, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    // The second value scripts a failed transfer, which is still logged: hence two entries below.
    fake.queueReply(198, {{}, true});
    EXPECT_FALSE(fake.transfer(h, {0xC0, 198}, reply, 30).ok);
    EXPECT_EQ(fake.transfersOf(198).size(), 2u);
}

TEST(FakeTransport, UnpluggingInvalidatesOpenHandles) {
    FakeTransport fake;
    const DeviceHandle h = fake.open(fake.devicePath(0));
    fake.setPresent(false);
    EXPECT_EQ(fake.devicePath(0), kNoDevice);
    std::array<std::uint8_t, 1> data{};
    EXPECT_FALSE(fake.transfer(h, {0x40, 181}, data, 30).ok);
    fake.setPresent(true);
    EXPECT_FALSE(fake.transfer(h, {0x40, 181}, data, 30).ok);  // the old handle stays dead
    fake.setUsbLayerMissing(true);
    // The device is present again here, so the missing layer takes precedence over it.
    EXPECT_EQ(fake.devicePath(0), kNoUsbLayer);
}

TEST(FakeTransport, RefusedOpenExplainsWhy) {
    FakeTransport fake;
    fake.setOpenRefused(true);
    // The path is still found; only opening it fails.
    EXPECT_EQ(fake.open(fake.devicePath(0)), kInvalidHandle);
    EXPECT_FALSE(fake.openProblem().empty());
}

}  // namespace
}  // namespace halvex::usb
