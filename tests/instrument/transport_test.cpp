// The transport layer of Tuqor against the recording fake: what controlTransfer sends and copies back,
// how init opens and replaces the instrument handle, the housekeeping tick's attach and detach events and
// its messages, the sampler flags, and the log lines from either thread.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/services/log_sink.h"
#include "platform/services/messages.h"
#include "platform/usb/auto_transport.h"
#include "platform/usb/fake_transport.h"

namespace halvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = usb::FakeTransport::Reply;

// Compared word for word in the "no USB layer" scenario below, so a change to the wording shown by
// the tick has to be made here too.
const std::string kUsbLayerMessage =
    "USB is not available: libusb-1.0 could not start. The program runs without an instrument.";

// Forwards to the recording fake and keeps what the fake does not: the member index of every lookup and
// the time-out of every transfer.
class TransportProbe final : public usb::Transport {
public:
    // Shares the fake with the test instead of owning it: the test sets conditions and queues
    // replies on its own pointer, and the component sees them through the probe.
    explicit TransportProbe(std::shared_ptr<usb::FakeTransport> fake) : fake_(std::move(fake)) {}

    std::string devicePath(int memberIndex) override {
        {
            // The inner block frees the lock before the call is forwarded, so a lookup that takes
            // long holds up no other recording. Recording comes first, so a lookup that finds
            // nothing is still on the list.
            std::lock_guard lock(mutex_);
            memberIndices_.push_back(memberIndex);
        }
        return fake_->devicePath(memberIndex);
    }
    usb::DeviceHandle open(const std::string& path) override { return fake_->open(path); }
    void close(usb::DeviceHandle handle) override { fake_->close(handle); }
    usb::TransferResult transfer(usb::DeviceHandle handle, const usb::SetupBytes& setup, std::span<std::uint8_t> data,
                                 int timeoutSeconds) override {
        {
            std::lock_guard lock(mutex_);
            // Noted before the transfer runs, so a failing transfer leaves its time-out here too;
            // the failed read and failed write cases rely on that.
            timeouts_.push_back(timeoutSeconds);
        }
        return fake_->transfer(handle, setup, data, timeoutSeconds);
    }
    std::string openProblem() const override { return fake_->openProblem(); }

    // Returns a copy made under the lock, so the caller can compare it while another thread adds
    // entries.
    std::vector<int> memberIndices() const {
        std::lock_guard lock(mutex_);
        return memberIndices_;
    }
    std::vector<int> timeouts() const {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

private:
    std::shared_ptr<usb::FakeTransport> fake_;
    // Mutable because the const getters have to lock it as well.
    mutable std::mutex mutex_;
    std::vector<int> memberIndices_;
    std::vector<int> timeouts_;
};

// One component on the fake instrument, its tick stopped (the tests tick by hand), its messages recorded
// and its attach and detach events counted.
struct Rig {
    // The member initialisers have run by now, so the component exists. The handlers keep a
    // pointer to this Rig, which therefore has to stay where it was built.
    Rig() {
        uqor->Timer2->stop();
        uqor->OnAttach = [this] { ++attaches; };
        uqor->OnDetach = [this] { ++detaches; };
    }
    std::vector<std::string> texts() const { return services.messages.texts(); }

    // The order of these members matters: the fake has to exist before the probe that wraps it,
    // and the probe before the component. Destruction runs backwards, so the component goes while
    // its transport and the recording message service still exist.
    ScopedRecordingServices services;
    std::shared_ptr<usb::FakeTransport> fake = std::make_shared<usb::FakeTransport>();
    std::shared_ptr<TransportProbe> probe = std::make_shared<TransportProbe>(fake);
    std::unique_ptr<Tuqor> uqor = std::make_unique<Tuqor>(probe);
    int attaches = 0;
    int detaches = 0;
};

// --- controlTransfer ---------------------------------------------------------------------------------

TEST(TuqorTransfer, CopiesBackOnlyWhatCameAndSendsTheWholeDataStage) {
    struct Case {
        const char* name;
        std::uint8_t requestType;
        Bytes buffer;                // the caller's buffer before the call
        // An empty optional queues nothing, whereas Reply{} queues a reply with no bytes; the
        // table needs both.
        std::optional<Reply> reply;  // nothing: the fake's default (no reply bytes)
        int result;
        std::uint32_t transferred;   // checked only for a transfer that went through
        Bytes bufferAfter;
        Bytes sent;                  // the data stage the instrument received
    };
    constexpr std::uint8_t E = 0xEE;  // the caller's own bytes
    // In "short reply" the caller offers 8 bytes and 3 arrive: the count is 3, bytes 0 to 2 change
    // and the other five stay 0xEE. In "failed read" the reply does carry four 9s, but the
    // transfer fails, so none of them may reach the caller's buffer.
    const Case cases[] = {
        {"full reply", 0xC0, {E, E, E, E}, Reply{{1, 2, 3, 4}}, 0, 4, {1, 2, 3, 4}, {}},
        {"short reply", 0xC0, Bytes(8, E), Reply{{1, 2, 3}}, 0, 3, {1, 2, 3, E, E, E, E, E}, {}},
        {"empty reply", 0xC0, Bytes(4, E), Reply{}, 0, 0, Bytes(4, E), {}},
        {"failed read", 0xC0, Bytes(4, E), Reply{{9, 9, 9, 9}, true}, -1, 0, Bytes(4, E), {}},
        {"write", 0x40, {0x10, 0x20, 0x30, 0x40, 0x50}, std::nullopt, 0, 5, {0x10, 0x20, 0x30, 0x40, 0x50},
         {0x10, 0x20, 0x30, 0x40, 0x50}},
        {"failed write", 0x40, {0x10, 0x20}, Reply{{}, true}, -1, 0, {0x10, 0x20}, {0x10, 0x20}},
        {"write without data", 0x40, {}, std::nullopt, 0, 0, {}, {}},
    };
    // Used both to queue the reply and in the setup bytes. The fake files replies by request, so
    // the two have to agree.
    constexpr std::uint8_t kRequest = 0xA7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the records to a single transfer and a single time-out,
        // which the checks at the end count on.
        Rig rig;
        ASSERT_TRUE(rig.uqor->init());
        if (c.reply) rig.fake->queueReply(kRequest, *c.reply);
        Bytes buffer = c.buffer;
        // A value no case expects, so a successful call that forgets to set the count is caught,
        // even where the right count is 0.
        std::uint32_t transferred = 12345;
        // The multi-byte fields of the setup go in as single bytes with distinct values, so a
        // swapped pair would show in the comparison below. With no data stage the call gets a null
        // pointer and length 0.
        const int result =
            rig.uqor->controlTransfer(rig.uqor->deviceHandle, 7, {c.requestType, kRequest, 0x12, 0x34, 0x56, 0x78},
                                      transferred, static_cast<std::uint32_t>(buffer.size()),
                                      buffer.empty() ? nullptr : buffer.data());
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(transferred, c.transferred);
        }
        EXPECT_EQ(buffer, c.bufferAfter);

        const auto sent = rig.fake->transfers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].setup, (usb::SetupBytes{c.requestType, kRequest, 0x12, 0x34, 0x56, 0x78}));
        // The recorded length is what was asked for, not what arrived: 8 for the short reply,
        // although 3 bytes came.
        EXPECT_EQ(sent[0].length, c.buffer.size());
        EXPECT_EQ(sent[0].sent, c.sent);
        EXPECT_EQ(rig.probe->timeouts(), std::vector<int>{7});  // the caller's time-out, unchanged
        EXPECT_TRUE(rig.texts().empty());
    }
}

TEST(TuqorTransfer, CommandsGiveTheInstrumentThirtySeconds) {
    Rig rig;
    // The commands use the handle stored by init; without it they would send nothing and there
    // would be no time-outs to compare.
    ASSERT_TRUE(rig.uqor->init());
    Bytes poll(2048);
    rig.uqor->USBCMD(0xB6);
    rig.uqor->getADC0();
    rig.uqor->setcurrentrange(2);
    rig.uqor->getserial();
    rig.uqor->expansionWrite(0x40, 0xFD);
    rig.uqor->ADC(poll.data(), static_cast<std::uint32_t>(poll.size()));
    // Six calls, six transfers: if one of these commands came to need a second transfer, both this
    // count and the list below would have to grow.
    EXPECT_EQ(rig.fake->transfers().size(), 6u);
    // Round brackets give six entries of 30; braces would give the two entries 6 and 30.
    EXPECT_EQ(rig.probe->timeouts(), std::vector<int>(6, 30));
}

// Runs in three parts: an invalid handle used from the test's own thread, which stands for the
// window, the same from a second thread, then a good handle from a second thread. The message list
// carries over between the parts, so its size shows which of them added a box.
TEST(TuqorTransfer, InvalidHandleSendsNothingAndOnlyTheWindowSaysSo) {
    Rig rig;
    const std::array<std::uint8_t, 6> setup{0xC0, 0xB3, 0, 0, 0, 0};
    Bytes buffer(4, 0xEE);
    // Starts at a non-zero value so that the check for 0 proves the failing call resets the count.
    std::uint32_t transferred = 99;

    EXPECT_EQ(rig.uqor->controlTransfer(usb::kInvalidHandle, 30, setup, transferred, 4, buffer.data()), -1);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(buffer, Bytes(4, 0xEE));
    EXPECT_EQ(rig.texts(), std::vector<std::string>{Tuqor::kDeviceError});

    // The sampler's poll on a lost instrument fails without a message box (it could not show one).
    int samplerResult = 0;
    // The plain int result needs no lock, because it is read only after join, which orders the
    // thread's write before the read.
    std::thread sampler([&] {
        std::uint32_t moved = 99;
        Bytes own(4, 0xEE);
        samplerResult = rig.uqor->controlTransfer(usb::kInvalidHandle, 30, setup, moved, 4, own.data());
    });
    sampler.join();
    EXPECT_EQ(samplerResult, -1);
    // Still the single message from the first part: the failure on the second thread added none.
    EXPECT_EQ(rig.texts(), std::vector<std::string>{Tuqor::kDeviceError});
    EXPECT_TRUE(rig.fake->transfers().empty());

    // On an open instrument the sampler's poll goes through from its own thread.
    ASSERT_TRUE(rig.uqor->init());
    // Queued for 0xB3, the request byte in the setup array above.
    rig.fake->queueReply(0xB3, Reply{{0xBD, 1, 2, 3}});
    std::thread::id pollThread;
    std::thread poller([&] {
        pollThread = std::this_thread::get_id();
        std::uint32_t moved = 0;
        samplerResult = rig.uqor->controlTransfer(rig.uqor->deviceHandle, 30, setup, moved, 4, buffer.data());
    });
    poller.join();
    EXPECT_EQ(samplerResult, 0);
    EXPECT_EQ(buffer, (Bytes{0xBD, 1, 2, 3}));
    const auto sent = rig.fake->transfers();
    ASSERT_EQ(sent.size(), 1u);
    // The transfer ran on the thread that called controlTransfer, so the poll is not handed over
    // to another thread.
    EXPECT_EQ(sent[0].thread, pollThread);
    EXPECT_EQ(rig.texts().size(), 1u);
}

// --- init ----------------------------------------------------------------------------------------------

TEST(TuqorInit, OpensTheFirstInstrumentAndClosesTheHandleItReplaces) {
    Rig rig;
    // Set by hand to show that init clears it. The tick raises the attach event later, and it can
    // only do so from the unattached state.
    rig.uqor->attached = true;
    ASSERT_TRUE(rig.uqor->init());
    EXPECT_FALSE(rig.uqor->attached);
    // A single lookup at index 0: init takes the first instrument and does not search on.
    EXPECT_EQ(rig.probe->memberIndices(), std::vector<int>{0});
    EXPECT_EQ(rig.fake->opens(), 1);
    const usb::DeviceHandle first = rig.uqor->deviceHandle;
    ASSERT_NE(first, usb::kInvalidHandle);
    EXPECT_EQ(rig.uqor->USBCMD(0xB6), 0);  // the stored handle is the open one

    // A second init while a handle is open has to close the old one, or each re-open would leak a
    // handle.
    ASSERT_TRUE(rig.uqor->init());
    EXPECT_EQ(rig.fake->closes(), 1);
    EXPECT_NE(rig.uqor->deviceHandle, first);
    std::uint32_t transferred = 0;
    // One close is counted by now, but not which handle it hit. The old handle failing here and
    // the command on the new one succeeding below settle it.
    EXPECT_EQ(rig.uqor->controlTransfer(first, 30, {0xC0, 0xB6, 0, 0, 0, 0}, transferred, 0, nullptr), -1)
        << "the replaced handle was left open";
    EXPECT_EQ(rig.uqor->USBCMD(0xB6), 0);

    rig.uqor.reset();
    EXPECT_EQ(rig.fake->closes(), 2);  // the last handle goes with the component
}

TEST(TuqorInit, FailsWithoutAnOpenableInstrument) {
    struct Case {
        const char* name;
        // Applied after a first init that worked, so the failing init also has an old handle to
        // get rid of.
        std::function<void(usb::FakeTransport&)> condition;
        // 0 where the lookup already finds nothing to open, 1 where a path is found but opening it
        // is refused.
        int opens;  // open attempts of the failing init
    };
    const Case cases[] = {
        {"no instrument", [](usb::FakeTransport& f) { f.setPresent(false); }, 0},
        {"open refused", [](usb::FakeTransport& f) { f.setOpenRefused(true); }, 1},
        {"no USB layer", [](usb::FakeTransport& f) { f.setUsbLayerMissing(true); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.uqor->init());
        c.condition(*rig.fake);
        rig.uqor->attached = true;
        EXPECT_FALSE(rig.uqor->init());
        EXPECT_EQ(rig.uqor->deviceHandle, usb::kInvalidHandle);
        EXPECT_FALSE(rig.uqor->attached);
        // The fake counts refused attempts too: in "open refused" the first init's open and the
        // refused one make 2.
        EXPECT_EQ(rig.fake->opens(), 1 + c.opens);
        EXPECT_EQ(rig.fake->closes(), 1);  // the handle of the first init
        EXPECT_TRUE(rig.texts().empty());  // init itself shows nothing; the tick does
    }
}

// --- The housekeeping tick ---------------------------------------------------------------------------

TEST(TuqorTick, AttachAndDetachFollowTheInstrument) {
    using Change = std::function<void(usb::FakeTransport&)>;
    // The counts are running totals since the start of the scenario, not what this one tick adds.
    struct Step {
        const char* what;
        Change change;  // before the tick; empty: nothing changes
        int attaches, detaches;
        std::size_t messages;
    };
    struct Scenario {
        const char* name;
        Change atStart;  // before init
        std::vector<Step> steps;
        std::vector<std::string> texts;  // every message of the scenario
    };
    const Change unplug = [](usb::FakeTransport& f) { f.setPresent(false); };
    const Change plug = [](usb::FakeTransport& f) { f.setPresent(true); };
    // The first tick attaches even though init has already opened the instrument, because init
    // raises no event. "Absent at start" never counts a detach, since nothing was attached before.
    // In the last two scenarios the fault lasts over several ticks but its message comes once, and
    // recovery attaches without another message.
    const Scenario scenarios[] = {
        {"present at start",
         {},
         {{"first tick", {}, 1, 0, 0},
          {"second tick", {}, 1, 0, 0},
          {"third tick", {}, 1, 0, 0},
          {"unplugged", unplug, 1, 1, 0},
          {"still unplugged", {}, 1, 1, 0},
          {"plugged again", plug, 2, 1, 0},
          {"still plugged", {}, 2, 1, 0}},
         {}},
        {"absent at start",
         unplug,
         {{"first tick", {}, 0, 0, 0}, {"second tick", {}, 0, 0, 0}, {"plugged", plug, 1, 0, 0}, {"tick", {}, 1, 0, 0}},
         {}},
        {"present but refused",
         [](usb::FakeTransport& f) { f.setOpenRefused(true); },
         {{"first tick", {}, 0, 0, 1},
          {"second tick", {}, 0, 0, 1},
          {"permission granted", [](usb::FakeTransport& f) { f.setOpenRefused(false); }, 1, 0, 1},
          {"tick", {}, 1, 0, 1}},
         {"fake: permission denied"}},
        {"no USB layer",
         [](usb::FakeTransport& f) { f.setUsbLayerMissing(true); },
         {{"first tick", {}, 0, 0, 1},
          {"second tick", {}, 0, 0, 1},
          {"third tick", {}, 0, 0, 1},
          {"layer back", [](usb::FakeTransport& f) { f.setUsbLayerMissing(false); }, 1, 0, 1}},
         {kUsbLayerMessage}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Rig rig;
        // Calling an empty std::function throws, so the scenarios and steps without a change have
        // to be skipped.
        if (s.atStart) s.atStart(*rig.fake);
        // The result is left unchecked because init fails on purpose in three of the four
        // scenarios.
        rig.uqor->init();
        for (const Step& step : s.steps) {
            SCOPED_TRACE(step.what);
            if (step.change) step.change(*rig.fake);
            rig.uqor->CheckState();
            EXPECT_EQ(rig.attaches, step.attaches);
            EXPECT_EQ(rig.detaches, step.detaches);
            EXPECT_EQ(rig.texts().size(), step.messages);
            // The flag has to agree with the events: after unplugging the totals are 1 and 1, so
            // not attached; after plugging in again they are 2 and 1, so attached.
            EXPECT_EQ(rig.uqor->attached, rig.attaches > rig.detaches);
        }
        EXPECT_EQ(rig.texts(), s.texts);
    }
}

TEST(TuqorTick, AfterUnplugCommandsShowTheDeviceErrorUntilReplugged) {
    Rig rig;
    ASSERT_TRUE(rig.uqor->init());
    rig.uqor->CheckState();
    ASSERT_EQ(rig.attaches, 1);

    rig.fake->setPresent(false);
    rig.uqor->CheckState();
    ASSERT_EQ(rig.detaches, 1);
    // Empties the record so that the check below covers only the commands given after the unplug.
    rig.fake->clearTransfers();
    EXPECT_NE(rig.uqor->USBCMD(0xB6), 0);
    EXPECT_EQ(rig.uqor->getADC0(), -1);
    EXPECT_TRUE(rig.fake->transfers().empty());
    // One box for each failed command; unlike the tick's messages, this one is repeated.
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{Tuqor::kDeviceError, Tuqor::kDeviceError}));

    rig.fake->setPresent(true);
    // Plugging in alone does not bring the commands back; it is the tick that opens the instrument
    // again.
    rig.uqor->CheckState();
    ASSERT_EQ(rig.attaches, 2);
    EXPECT_EQ(rig.uqor->USBCMD(0xB6), 0);
    EXPECT_EQ(rig.fake->transfers().size(), 1u);
    EXPECT_EQ(rig.texts().size(), 2u);
}

// A tick that fires while an earlier one still runs (the timer keeps firing inside a message box's or an
// event handler's event loop) must return at once: it would otherwise re-open the instrument under the
// running tick and raise its events twice.
TEST(TuqorTick, ATickDuringATickReturnsAtOnce) {
    // Lookups made by a tick started from inside the running one.
    auto nestedLookups = [](Rig& rig) {
        // A tick that gets past its guard makes a lookup, so a difference of 0 means it returned
        // at once. With no change to the instrument, a normal tick adds 1.
        const int before = rig.fake->lookups();
        rig.uqor->CheckState();
        return rig.fake->lookups() - before;
    };

    {
        SCOPED_TRACE("from the attach handler");
        Rig rig;
        ASSERT_TRUE(rig.uqor->init());
        // Starts at -1 so that a handler that never runs cannot pass for one that saw 0 lookups.
        int inside = -1;
        // Replaces the counting handler from Rig, so it has to count the attach itself.
        rig.uqor->OnAttach = [&] {
            ++rig.attaches;
            inside = nestedLookups(rig);
        };
        rig.uqor->CheckState();
        EXPECT_EQ(inside, 0);
        EXPECT_EQ(rig.attaches, 1);
        EXPECT_EQ(nestedLookups(rig), 1);  // the finished tick let go of its guard
        EXPECT_EQ(rig.attaches, 1);
    }
    {
        SCOPED_TRACE("from a message box");
        Rig rig;
        // Stands for a message box whose event loop lets the timer fire: it starts a tick before
        // show returns.
        struct TickingMessages final : MessageService {
            std::function<void()> whileShown;
            int shown = 0;
            MessageAnswer show(const MessageRequest&) override {
                ++shown;
                whileShown();
                return MessageAnswer::Ok;
            }
        } ticking;
        int inside = -1;
        ticking.whileShown = [&] { inside = nestedLookups(rig); };
        setMessageService(&ticking);
        // The missing layer makes the tick below show its message, which is what brings the nested
        // tick about.
        rig.fake->setUsbLayerMissing(true);
        rig.uqor->init();
        rig.uqor->CheckState();
        // Put back before the local service goes out of scope; the component still ticks after
        // this, and the rig outlives this object's use.
        setMessageService(&rig.services.messages);
        EXPECT_EQ(ticking.shown, 1);
        EXPECT_EQ(inside, 0);
        EXPECT_EQ(nestedLookups(rig), 1);
    }
}

TEST(TuqorTick, SamplerFlagsRaiseTheirEventOnceAndAreCleared) {
    struct Case {
        const char* name;
        // Pointers to members let one test body serve both flags; they are joined to the rig's own
        // sampler and component inside the loop.
        std::atomic<bool> TUSBThread::*flag;
        std::function<void()> Tuqor::*event;
    };
    const Case cases[] = {
        {"end of run", &TUSBThread::endFlag, &Tuqor::OnEndEXP},
        {"overflow", &TUSBThread::overflowFlag, &Tuqor::OnOverFlow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.uqor->init());
        int ends = 0, overflows = 0;
        rig.uqor->OnEndEXP = [&] { ++ends; };
        rig.uqor->OnOverFlow = [&] { ++overflows; };
        std::atomic<bool>& flag = (*rig.uqor->USBRead).*c.flag;
        // Selects the counter that belongs to the case. The sum of both counters is checked as
        // well, so raising the wrong event fails too.
        int& raised = c.event == &Tuqor::OnEndEXP ? ends : overflows;

        flag.store(true);
        rig.uqor->CheckState();
        EXPECT_EQ(ends + overflows, 1);
        EXPECT_EQ(raised, 1);
        EXPECT_FALSE(flag.load());
        rig.uqor->CheckState();
        rig.uqor->CheckState();
        EXPECT_EQ(raised, 1);

        // A flag nobody listened to is cleared all the same and does not come back to a later handler.
        const std::function<void()> handler = (*rig.uqor).*c.event;
        (*rig.uqor).*c.event = {};
        flag.store(true);
        rig.uqor->CheckState();
        EXPECT_FALSE(flag.load());
        (*rig.uqor).*c.event = handler;
        // The handler is back but the flag was already cleared, so the total stays at the 1 from
        // the first part.
        rig.uqor->CheckState();
        EXPECT_EQ(ends + overflows, 1);
    }
}

// --- Properties and helpers ----------------------------------------------------------------------------

TEST(TuqorProperties, SettersKeepTheirValueAndTouchNoOther) {
    struct Case {
        const char* name;
        void (Tuqor::*set)(std::uint32_t);
        std::uint32_t (Tuqor::*get)() const;
        std::uint32_t initial;
    };
    const Case cases[] = {
        {"VendorId", &Tuqor::setVendorId, &Tuqor::VendorId, 29528},
        {"ProductId", &Tuqor::setProductId, &Tuqor::ProductId, 4098},
        {"Serialnumber", &Tuqor::setSerialnumber, &Tuqor::Serialnumber, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Tuqor& u = *rig.uqor;
        EXPECT_EQ((u.*c.get)(), c.initial);
        // Covers setting the same value twice, the largest 32-bit value, which a narrower or
        // signed field would spoil, and the way back to the start.
        for (const std::uint32_t value : {c.initial, 4099u, 4099u, 0xFFFFFFFFu, c.initial}) {
            (u.*c.set)(value);
            EXPECT_EQ((u.*c.get)(), value);
            for (const Case& other : cases) {
                // Both references point into the same table, so comparing addresses is enough to
                // leave out the property being set. The others must still hold their initial
                // values, which works because the rig is new for each case.
                if (&other != &c) {
                    EXPECT_EQ((u.*other.get)(), other.initial) << other.name;
                }
            }
        }
    }
}

TEST(TuqorHelpers, ReverseBits16MirrorsTheWord) {
    // 0x1234 is 0001 0010 0011 0100; read backwards that is 0010 1100 0100 1000, or 0x2C48. 0x8001
    // reads the same both ways.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {0x0001, 0x8000}, {0x00F0, 0x0F00}, {0x0000, 0x0000}, {0xFFFF, 0xFFFF}, {0x1234, 0x2C48}, {0x8001, 0x8001},
    };
    for (const auto& [word, mirrored] : cases) EXPECT_EQ(Tuqor::reverseBits16(word), mirrored) << std::hex << word;
    // Bit n has to land on bit 15 - n: for n = 3, 0x0008 becomes 0x1000.
    for (int bit = 0; bit < 16; ++bit)
        EXPECT_EQ(Tuqor::reverseBits16(static_cast<std::uint16_t>(1u << bit)), static_cast<std::uint16_t>(0x8000u >> bit))
            << bit;
    // The counter is wider than the word on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (std::uint32_t word = 0; word <= 0xFFFF; ++word) {
        const auto w = static_cast<std::uint16_t>(word);
        if (Tuqor::reverseBits16(Tuqor::reverseBits16(w)) != w) {
            // Stops at the first bad word, so a broken function gives one failure instead of up to
            // 65536.
            ADD_FAILURE() << "mirroring twice changes " << word;
            break;
        }
    }
}

// --- The instrument log ------------------------------------------------------------------------------

TEST(TuqorLog, LinesReachTheSinkInOrderFromEitherThread) {
    LogSink sink;  // outlives the component, whose sampler may write into it until it is gone
    Rig rig;
    sink.setEnabled(true);
    rig.uqor->logLine("before the pane");  // no sink: the line goes nowhere and costs nothing

    rig.uqor->setLogSink(&sink);
    rig.uqor->logLine("u0");
    rig.uqor->logLine("u1");
    constexpr int kLines = 2000;
    // Starts only after u0 and u1 are written, which is why those two can be expected at the
    // front; from here on the two threads interleave freely.
    std::thread sampler([&] {
        for (int i = 0; i < kLines; ++i) rig.uqor->logLine("s" + std::to_string(i));
    });
    for (int i = 2; i < kLines; ++i) rig.uqor->logLine("u" + std::to_string(i));
    sampler.join();

    const auto lines = sink.take();
    ASSERT_EQ(lines.size(), 2u * kLines);
    EXPECT_EQ(lines[0], "u0");
    EXPECT_EQ(lines[1], "u1");
    int nextS = 0, nextU = 0;
    for (const std::string& line : lines) {
        // Each thread has its own counter, so any mixture of the two passes as long as neither
        // thread's lines are lost, doubled or swapped among themselves.
        int& next = line[0] == 's' ? nextS : nextU;
        ASSERT_EQ(line.substr(1), std::to_string(next)) << "out of order";
        ++next;
    }

    rig.uqor->setLogSink(nullptr);
    rig.uqor->logLine("after the pane closed");
    // The earlier take emptied the sink, so anything found here would have come from the line
    // logged after the sink was detached.
    EXPECT_TRUE(sink.take().empty());
}

TEST(TuqorAutoLink, TakesAUsbInstrumentPluggedInBesideTheFallbackAndBack) {
    ScopedRecordingServices services;
    auto usbPort = std::make_shared<usb::FakeTransport>();
    auto fallback = std::make_shared<usb::FakeTransport>();
    // Only the fallback can be found at first; the USB side, given first to AutoTransport, is
    // preferred as soon as it is present.
    usbPort->setPresent(false);
    Tuqor uqor(std::make_shared<usb::AutoTransport>(usbPort, fallback));
    uqor.Timer2->stop();
    int attaches = 0, detaches = 0;
    uqor.OnAttach = [&] { ++attaches; };
    uqor.OnDetach = [&] { ++detaches; };
    uqor.init();

    uqor.CheckState();  // the fallback instrument
    uqor.CheckState();
    EXPECT_EQ(attaches, 1);
    EXPECT_EQ(fallback->opens(), 2);  // init, then the re-open of the first tick

    usbPort->setPresent(true);
    uqor.CheckState();  // the USB instrument takes over
    uqor.CheckState();
    EXPECT_EQ(attaches, 2);
    EXPECT_EQ(usbPort->opens(), 1);
    // The fallback's first handle was closed when the first tick re-opened it, the second when the
    // USB instrument took over.
    EXPECT_EQ(fallback->closes(), 2);
    uqor.getserial();
    // Shows that commands follow the changeover: 198 is the request getserial sends, and it
    // arrived on the USB side.
    EXPECT_EQ(usbPort->transfersOf(198).size(), 1u);

    usbPort->setPresent(false);
    uqor.CheckState();  // back to the fallback
    EXPECT_EQ(attaches, 3);
    // A change from one instrument to the other counts as a new attach without a detach, since
    // there was an instrument to open each time.
    EXPECT_EQ(detaches, 0);
    EXPECT_TRUE(uqor.attached);
    EXPECT_TRUE(services.messages.shown.empty());
}

}  // namespace
}  // namespace halvex
