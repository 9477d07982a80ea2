#pragma once
// What the engine's window tests share: a host that records what a technique window asks of the main
// window, an instrument component on a recording link, and the oracle of what a list of commands sends.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/expbase.h"
#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/chart/chart_content.h"
#include "platform/usb/fake_transport.h"

namespace halvex::testing {

// The main window as a technique window sees it, recording what it is asked to do.
class RecordingHost final : public ExperimentHost {
public:
    std::uint16_t model = 4;
    bool script = false;
    TOptionModel optionModel;
    ChartContent chart;
    int zooms = 0, deselects = 0, selectionClears = 0, channelInits = 0;
    int lastShown = -1;
    QString runCaption;
    int runImage = -1;
    std::vector<bool> cellButton;
    bool eachLine = false;
    QColor lineColor = QColor(0x12, 0x34, 0x56);
    std::array<bool, 8> channels{true, false, true, false, false, false, false, true};
    double separateVolts = 600;
    bool highVoltageAuto = false;

    std::uint16_t instrumentModel() const override { return model; }
    bool scriptMode() const override { return script; }
    TOptionModel& options() override { return optionModel; }
    bool showOptions() override { return true; }
    ChartContent* mainChart() override { return &chart; }
    void mainChartZoom() override { ++zooms; }
    int mainLegendLastShown() const override { return lastShown; }
    void deselectAll() override { ++deselects; }
    void clearSelectedSeries() override { ++selectionClears; }
    // The Run button as the main window keeps it: from the run's own signals.
    void watch(TDoexpbase& window) {
        QObject::connect(&window.run(), &ExperimentRun::runStarted, [this] {
            runCaption = QStringLiteral("Stop!");
            runImage = 19;
        });
        QObject::connect(&window.run(), &ExperimentRun::runEnded, [this](RunEnd end) {
            runCaption = QStringLiteral("Run!");
            runImage = 18;
            ends.push_back(end);
        });
    }
    std::vector<RunEnd> ends;
    void setStatusText(int, const QString&) override {}
    void setCellButtonDown(bool down) override { cellButton.push_back(down); }
    bool colorEachLine() const override { return eachLine; }
    QColor singleLineColor() const override { return lineColor; }
    void initchannel(TDoexpbase& window) override {
        ++channelInits;
        window.setChannels(channels);
    }
    std::array<ChannelMode, 8> channelModes() const override {
        std::array<ChannelMode, 8> modes{};
        for (std::size_t c = 0; c < 8; ++c) modes[c] = channels[c] ? ChannelMode::On : ChannelMode::Off;
        return modes;
    }
    QColor channelColor(int channel) const override { return QColor::fromHsv(channel * 40, 200, 200); }
    bool highVoltageAutoOn() const override { return highVoltageAuto; }
    double highVoltageSeparateVolts() const override { return separateVolts; }
};

// One request as it left the program: its code, wValue and wIndex.
struct Sent {
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index = 0;
    bool operator==(const Sent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << int(s.request) << ":" << s.value << ":" << s.index;
}

// An instrument component on a recording link whose sampler never polls, so that only the window's
// commands are recorded.
struct RecordedInstrument {
    std::shared_ptr<usb::FakeTransport> fake = std::make_shared<usb::FakeTransport>();
    std::unique_ptr<Tuqor> uqor;

    explicit RecordedInstrument(std::uint16_t model) {
        fake->setPresent(true);
        uqor = std::make_unique<Tuqor>(fake);
        uqor->Timer2->stop();
        uqor->relayWait = [](int) {};
        uqor->USBRead = std::make_unique<TBulk>(*uqor);
        EXPECT_TRUE(uqor->init());
        uqor->model = model;
        uqor->vref = 2.5;
        uqor->codesPerMV = 838;
        uqor->rangeRes = {1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
        uqor->rExIn = 10000;
    }
    std::vector<Sent> sent() const {
        std::vector<Sent> out;
        for (const auto& t : fake->transfers())
            out.push_back({t.setup.request, t.setup.value(), t.setup.index()});
        return out;
    }
    // Everything but the waveform blocks, whose bytes are the sweep programme's own business.
    std::vector<Sent> commands() const {
        std::vector<Sent> out;
        for (const Sent& s : sent())
            if (s.request != protocol::kWaveformBlock) out.push_back(s);
        return out;
    }
    void clear() { fake->clearTransfers(); }
};

// What a list of commands sends on a fresh instrument of the same model: the oracle for the window's
// sequences, so that the relay writes of the power commands need not be spelled out twice.
inline std::vector<Sent> sentBy(std::uint16_t model, const std::function<void(Tuqor&)>& commands) {
    RecordedInstrument reference(model);
    reference.clear();
    commands(*reference.uqor);
    return reference.sent();
}
// The same without the waveform blocks.
inline std::vector<Sent> commandsBy(std::uint16_t model, const std::function<void(Tuqor&)>& commands) {
    RecordedInstrument reference(model);
    reference.clear();
    commands(*reference.uqor);
    return reference.commands();
}

}  // namespace halvex::testing
