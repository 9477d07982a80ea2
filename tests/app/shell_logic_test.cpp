/*
 * Checks the decisions the program makes while it starts: window size, per-model tables, electrode
 * command, manuals, web addresses, device set-up and choice of transport. Most of the plain tests
 * run tables of inputs through free functions. The InitDevice tests write a calibration file into
 * a temporary folder, call initdevice on a Tuqor over a FakeTransport, then read the outcome from
 * the result, the component's fields, the recorded messages and the transport's counters. The file
 * has to be written before initdevice, which reads it during the call; a missing or unusable file
 * ends the start before the device is opened.
 */
#include "app/shell_logic.h"

#include <gtest/gtest.h>

#include <QFile>

#include "app_fixture.h"
#include "instrument/tuqor.h"

namespace halvex {
namespace {

// The left edge stays at 60 and those 60 pixels come off the screen width, so the window ends
// within the screen. Width is the smallest of 1000, screen width - 60 and 1.25 x height, with
// height capped at 800. For 1000 x 666 that is min(1000, 940, 832.5), and the half goes to the
// even 832.
TEST(MainWindowGeometry, FollowsTheScreenWithinItsLimits) {
    struct Case {
        int screenWidth, screenHeight;
        WindowGeometry expected;
    };
    const Case cases[] = {
        {1280, 1024, {60, 0, 1000, 800}},  // both caps
        {1024, 768, {60, 0, 960, 768}},    // 964 wide is more than 1.25 x 768 = 960
        {800, 600, {60, 0, 740, 600}},     // 750 >= 740: width stays
        {1060, 800, {60, 0, 1000, 800}},   // smallest screen that gives the full size
        {1000, 666, {60, 0, 832, 666}},    // 832.5 rounds to the even neighbour
        {1000, 670, {60, 0, 838, 670}},    // 837.5 rounds to the even neighbour
    };
    for (const Case& c : cases)
        EXPECT_EQ(mainWindowGeometry(c.screenWidth, c.screenHeight), c.expected)
            << c.screenWidth << " x " << c.screenHeight;
}

// The product id and the over-current level go together in this table: 4099 comes without a level,
// while 4103, 4104 and 4352 come with one. Models without an id (0, 19, 400) get no menus and no
// level either, so an unknown number falls through to empty answers.
TEST(ModelTables, ProductIdMenusAndOverCurrentLevelByModel) {
    struct Case {
        std::uint16_t model;
        std::optional<std::uint32_t> productId;
        ModelMenus menus;
        bool overCurrent;
    };
    const Case cases[] = {
        {0, std::nullopt, {}, false},
        {1, 4099, {}, false},
        {3, 4099, {}, false},
        {4, 4103, {}, true},
        {5, 4103, {}, true},
        {6, 4099, {false, false, true, false}, false},
        {7, 4099, {false, false, false, true}, false},
        {8, 4352, {false, true, false, false}, true},
        {9, 4103, {}, true},
        {12, 4103, {true, false, false, false}, true},
        {14, 4352, {false, true, false, false}, true},
        {17, 4103, {}, true},
        {18, 4104, {}, true},
        {19, std::nullopt, {}, false},
        {400, std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(productIdForModel(c.model), c.productId);
        const ModelMenus m = menusForModel(c.model);
        EXPECT_EQ(m.selectWE, c.menus.selectWE);
        EXPECT_EQ(m.setupChannels, c.menus.setupChannels);
        EXPECT_EQ(m.rdeSetup, c.menus.rdeSetup);
        EXPECT_EQ(m.hvSetup, c.menus.hvSetup);
        EXPECT_EQ(modelHasOverCurrentLevel(c.model), c.overCurrent);
    }
}

// The numbers run against each other: electrode 2 gives the lower command, 194, and electrode 1
// gives 195. Passing 194 itself yields nothing, since the argument is an electrode number and not
// a command.
TEST(WorkElectrode, OnlyOneAndTwoSendACommand) {
    EXPECT_EQ(workElectrodeCommand(2), std::optional<std::uint8_t>(194));
    EXPECT_EQ(workElectrodeCommand(1), std::optional<std::uint8_t>(195));
    for (int other : {0, 3, -1, 194}) EXPECT_EQ(workElectrodeCommand(other), std::nullopt) << other;
}

TEST(Manuals, ExistingOnesInTheirOrder) {
    testing::ProgramFolder folder;
    EXPECT_TRUE(existingManuals(folder.path()).empty());
    for (const char* name : {"manual-en.pdf", "manual.doc"}) {
        QFile file(QString::fromStdString(folder.path() + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The files are created in the opposite order, and sorting by name would also put
    // manual-en.pdf first because '-' sorts before '.'. The expected order can therefore only come
    // from the function's own list. Names are appended directly, so folder.path() has to end with
    // a separator.
    EXPECT_EQ(existingManuals(folder.path()),
              (std::vector<std::string>{folder.path() + "manual.doc", folder.path() + "manual-en.pdf"}));
}

TEST(WebAddress, OnlyHttpAndHttps) {
    EXPECT_TRUE(isWebAddress("https://example.org/download"));
    EXPECT_TRUE(isWebAddress("http://example.org"));
    for (const char* address : {"", "file:///etc/passwd", "javascript:alert(1)", "example.org"})
        EXPECT_FALSE(isWebAddress(address)) << address;
}

class InitDevice : public ::testing::Test {
protected:
    void SetUp() override {
        transport = std::make_shared<usb::FakeTransport>();
        uqor = std::make_unique<Tuqor>(transport);
        // With the timer stopped, no tick can touch the component or the transport between a
        // test's own calls.
        uqor->Timer2->stop();
    }
    DeviceConfig config(std::uint16_t model, std::uint32_t serial = 0) {
        DeviceConfig c;
        c.model = model;
        c.serial = serial;
        c.programFolder = folder.path();
        c.userFolder = folder.user();
        // Adds up the requested milliseconds instead of sleeping. The lambda holds the fixture's
        // `this`, so a config must not outlive its test.
        c.wait = [this](int ms) { waited += ms; };
        return c;
    }
    testing::ProgramFolder folder;
    ScopedRecordingServices services;
    std::shared_ptr<usb::FakeTransport> transport;
    std::unique_ptr<Tuqor> uqor;
    int waited = 0;
};

TEST_F(InitDevice, MissingCalibrationFileStopsBeforeTheDeviceIsOpened) {
    const InitDeviceResult result = initdevice(*uqor, config(5, 42));
    EXPECT_FALSE(result.linesRead);
    EXPECT_FALSE(result.calibrationLoaded);
    // Asserted, not expected, because the next line indexes the first message.
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_NE(services.messages.shown[0].text.find("cal42.bin"), std::string::npos);
    EXPECT_EQ(transport->opens(), 0);
    EXPECT_EQ(uqor->deviceHandle, usb::kInvalidHandle);
    EXPECT_EQ(uqor->VendorId(), 29528u);  // the component's own default, not set by initdevice
    EXPECT_EQ(waited, 0);
}

TEST_F(InitDevice, Model5SetsIdsConstantsAndOpensTheDevice) {
    folder.writeCalibration(0, "PID=4099\r\nVref=2.5\r\nDAofs=0.0123\r\nR1=1000\r\n");
    // Cleared beforehand so that the 3.93 checked below must have been written by initdevice.
    uqor->hvScale = 0;
    const InitDeviceResult result = initdevice(*uqor, config(5));
    ASSERT_TRUE(result.calibrationLoaded) << ::testing::PrintToString(services.messages.texts());
    EXPECT_EQ(uqor->ProductId(), 4103u);  // the model's id replaces the file's
    EXPECT_EQ(uqor->model, 5);
    // 2^31 codes spread over the file's 2.5 V, taken as 2500 mV: 2147483648 / 2500 = 858993.46,
    // kept as 858993.
    EXPECT_EQ(uqor->codesPerMV, 858993);
    EXPECT_DOUBLE_EQ(uqor->ocrLevel, 0.0123);
    // 3 % of the reference voltage: 0.03 x 2.5 = 0.075.
    EXPECT_DOUBLE_EQ(uqor->ocrReference, 0.075);
    EXPECT_DOUBLE_EQ(uqor->hvScale, 3.93);
    EXPECT_DOUBLE_EQ(uqor->extShunt10mA, 99.2);
    EXPECT_NE(uqor->deviceHandle, usb::kInvalidHandle);
    EXPECT_EQ(waited, 100);
    EXPECT_EQ(result.lines.size(), 4u);
}

// Model 0 has no product id in the model table, so nothing replaces the PID read from the file.
// The serial number 7 picks the file, as in writeCalibration(7, ...).
TEST_F(InitDevice, Model0KeepsTheFilesProductId) {
    folder.writeCalibration(7, "PID=4352\r\nVref=5\r\n");
    ASSERT_TRUE(initdevice(*uqor, config(0, 7)).calibrationLoaded);
    EXPECT_EQ(uqor->ProductId(), 4352u);
    EXPECT_DOUBLE_EQ(uqor->ocrLevel, 0);  // model 0 sets no over-current level
}

// All four models end at the scale for 5000 mV, with its sign reversed, but they store different
// references. Models 9 and 10 turn the file's 2.5 into a vref of 5, while 16 and 17 leave vref at
// 2.5. ocrReference follows the stored vref: 0.03 x 5 = 0.15 against 0.03 x 2.5 = 0.075.
TEST_F(InitDevice, PowerExpansionDoublesTheReferenceAndInvertsTheScale) {
    struct Case {
        std::uint16_t model;
        double vref;
        std::int32_t codesPerMV;
        double ocrReference;
    };
    // 2^31 / 5000 = 429496.7296; 2^31 / 10000 = 214748.3648.
    const Case cases[] = {{9, 5.0, -429497, 0.15},
                          {10, 5.0, -429497, 0.15},
                          {16, 2.5, -429497, 0.075},
                          {17, 2.5, -429497, 0.075}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        folder.writeCalibration(0, "Vref=2.5\r\nDAofs=0.01\r\nVofsIn=0.002\r\nVofsSub=0.003\r\n");
        // One component serves all the cases, so the reference left by the previous model is wiped
        // before the file is read again.
        uqor->vref = 0;
        ASSERT_TRUE(initdevice(*uqor, config(c.model)).calibrationLoaded);
        EXPECT_DOUBLE_EQ(uqor->vref, c.vref);
        EXPECT_EQ(uqor->codesPerMV, c.codesPerMV);
        EXPECT_DOUBLE_EQ(uqor->ocrReference, c.ocrReference);
        EXPECT_DOUBLE_EQ(uqor->ocrLevel, c.model < 16 ? 0.02 : 0.025);
    }
    // Each power-expansion start switches the booster's cell off through expansion writes.
    EXPECT_FALSE(transport->transfersOf(208).empty());
}

TEST_F(InitDevice, UnusableVrefIsReportedAndTheDeviceStaysClosed) {
    folder.writeCalibration(0, "Vref=0\r\nR1=1000\r\n");
    const InitDeviceResult result = initdevice(*uqor, config(5));
    EXPECT_TRUE(result.linesRead);  // the dialog still shows the file, so it can be mended
    EXPECT_FALSE(result.calibrationLoaded);
    EXPECT_EQ(services.messages.texts(),
              std::vector<std::string>{"Calibration file cal0.bin: Vref must be a positive number"});
    EXPECT_EQ(transport->opens(), 0);
}

TEST(MakeTransport, AutoFallsBackToTheSimulatedInstrumentWhenNoUsbInstrumentIsPresent) {
    auto simulated = std::make_shared<usb::FakeTransport>();
    int made = 0;
    auto transport = makeTransport(InstrumentLink::Auto, [&] {
        ++made;
        return simulated;
    });
    // The factory runs once, inside makeTransport itself, before any lookup is made.
    EXPECT_EQ(made, 1);
    // No USB instrument on a test machine: the lookup names the simulated one.
    const std::string path = transport->devicePath(0);
    ASSERT_EQ(path.rfind("sim:", 0), 0u) << path;
    const usb::DeviceHandle handle = transport->open(path);
    ASSERT_NE(handle, usb::kInvalidHandle);
    std::array<std::uint8_t, 4> reply{};
    EXPECT_TRUE(transport->transfer(handle, {0xC0, 198}, reply, 30).ok);
    // The request went through the returned transport, and the simulated one recorded it, so the
    // handle leads to the instrument named by the path.
    EXPECT_EQ(simulated->transfersOf(198).size(), 1u);
    transport->close(handle);
    EXPECT_EQ(simulated->closes(), 1);
    EXPECT_FALSE(transport->transfer(handle, {0xC0, 198}, reply, 30).ok);  // closed handles are refused

    // With the Simulator link the factory's own object is returned: comparing shared pointers
    // compares addresses, so a wrapper around it would fail here.
    EXPECT_EQ(makeTransport(InstrumentLink::Simulator, [&] { return simulated; }), simulated);
}

}  // namespace
}  // namespace halvex
