// The acquisition loop of the sweep techniques on samples put into the ring by hand: the raw stores and
// their pairing, the potential of each sample, the held current of a range switch, auto-ranging, refine
// mode, |I| of the Tafel code, a run longer than the ring, and the curves rebuilt at stop.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <cmath>
#include <numeric>
#include <vector>

#include "engine/expbase.h"
#include "engine_fixture.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/chart/chart_content.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

using testing::RecordedInstrument;
using testing::RecordingHost;

// The sweep techniques' acquisition as it is, plus a way to put samples into the ring.
class SweepWindow : public TDoexpbase {
public:
    using TDoexpbase::resetSampleRing;
    using TDoexpbase::TDoexpbase;
};

class AcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.model = 4;
        instrument = std::make_unique<RecordedInstrument>(4);
        window.reset(TDoexpbase::create<SweepWindow>(*instrument->uqor, &host));
        window->run().setClock([this] { return nowMs; });
        // A short cyclic sweep 0 -> 100 -> -100 -> 0 mV at 100 mV/s: 50 points (100 samples) to the
        // upper vertex, 100 points between the vertices.
        window->VStartE->setValue(0);
        window->VEndE->setValue(0);
        window->VUpperE->setValue(100);
        window->VLowerE->setValue(-100);
        window->VSegment->setValue(3);
        window->Escanrate->setText(QStringLiteral("100"));
        ASSERT_TRUE(window->setIVs(QStringLiteral("1mA")));
        window->rangeSwitchState = 0;
        instrument->uqor->middleRepeats = 1;
        window->SetEXP();
        window->initGraph();
        window->resetSampleRing();
        window->runPhase = 1;
    }
    void feed(const std::vector<std::int16_t>& words) {
        std::vector<std::uint8_t> bytes;
        for (std::int16_t w : words) {
            bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(w) >> 8) & 0xFF));
        }
        instrument->uqor->USBRead->storeWords(bytes, false, nullptr);
    }
    void feedConstant(std::int16_t word, int count) {
        feed(std::vector<std::int16_t>(static_cast<std::size_t>(count), word));
    }
    void tick() { window->Timer1Timer(); }
    long double currentOf(std::int16_t raw) const {
        const Tuqor& u = *instrument->uqor;
        return (-raw * 1000000.0L * u.vref / 32768.0L) / u.rangeGain - u.rangeOffset[u.currentRange];
    }
    // A raw store read as the chart series it once was: count, x (time) and y of point j.
    struct Store {
        const RawSeries& s;
        qsizetype count() const { return static_cast<qsizetype>(s.size()); }
        double x(qsizetype j) const { return s.time[static_cast<std::size_t>(j)]; }
        double y(qsizetype j) const { return s.value[static_cast<std::size_t>(j)]; }
    };
    Store currents() const { return {window->CH1()}; }
    Store potentials() const { return {window->CH2()}; }

    ScopedRecordingServices services;
    RecordingHost host;
    std::unique_ptr<RecordedInstrument> instrument;
    std::unique_ptr<SweepWindow> window;
    std::int64_t nowMs = 0;  // the run's clock
};

TEST_F(AcquisitionTest, StoresPairCurrentWithThePotentialHalfAFilterDepthLater) {
    host.optionModel.set(OptionControl::filter1, 10);
    window->setfilter();
    std::vector<std::int16_t> words(30);
    std::iota(words.begin(), words.end(), std::int16_t{100});
    feed(words);
    tick();
    ASSERT_EQ(potentials().count(), 30);
    ASSERT_EQ(currents().count(), 25);  // the first current comes with the sixth potential
    EXPECT_EQ(currents().x(0), potentials().x(5));
    EXPECT_DOUBLE_EQ(currents().y(0), static_cast<double>(currentOf(105)));
    // Sample n is at n x ADinterval; at 100 mV/s the ADC interval is 20000 us.
    EXPECT_DOUBLE_EQ(potentials().x(0), 0.02);
    // Pacing mode 3: every sample is a DAC step of 1 mV (838 codes) on from 0.
    EXPECT_NEAR(potentials().y(0), 0.001, 1e-12);
    EXPECT_NEAR(potentials().y(29), 0.030, 1e-12);

    // At stop, point j is the mean of stored currents j-9 .. j (the first one standing in before the
    // start, the last one after the end), drawn at the potential of stored potential j: every stored
    // potential gets its point, so the curve reaches the last potential of the run.
    window->loaddatatochart(window->tmpContent());
    const ChartSeries& curve = window->tmpContent().series(0);
    ASSERT_EQ(curve.count(), 30);
    for (int j : {0, 3, 9, 24, 25, 29}) {
        long double sum = 0;
        for (int k = j - 9; k <= j; ++k) sum += currents().y(std::clamp(k, 0, 24));
        EXPECT_NEAR(curve.y(j), static_cast<double>(sum / 10), 1e-9) << j;
        EXPECT_EQ(curve.x(j), potentials().y(j));
    }
}

TEST_F(AcquisitionTest, EachSegmentGetsItsSamplesAndEmptySegmentsGo) {
    host.optionModel.set(OptionControl::filter1, 4);  // filter off
    window->setfilter();
    feedConstant(-1000, 250);  // first segment (100 samples) and most of the middle one (200)
    tick();
    EXPECT_EQ(window->Passedseg->text(), QStringLiteral("2"));
    EXPECT_NEAR(potentials().y(99), 0.100, 1e-12);   // the upper vertex
    EXPECT_NEAR(potentials().y(100), 0.099, 1e-12);  // one step back down
    window->loaddatatochart(window->tmpContent());
    ChartContent& chart = window->tmpContent();
    ASSERT_EQ(chart.seriesCount(), 2);  // the third segment had no points and is removed
    EXPECT_EQ(chart.series(0).count() + chart.series(1).count(), potentials().count());
}

TEST_F(AcquisitionTest, ATickWithoutSamplesLeavesTheReadoutsAndTheCurve) {
    feedConstant(500, 10);
    tick();
    const QString potential = window->Edit1->text();
    const QString current = window->Edit2->text();
    const qsizetype live = window->tmpContent().series(0).count();
    tick();
    EXPECT_EQ(window->Edit1->text(), potential);
    EXPECT_EQ(window->Edit2->text(), current);
    EXPECT_EQ(window->tmpContent().series(0).count(), live);
    EXPECT_EQ(window->lastSampleIndex, 10);
}

TEST_F(AcquisitionTest, ARangeSwitchPlotsTheHeldCurrentUntilItSettles) {
    host.optionModel.set(OptionControl::filter1, 8);
    window->setfilter();
    window->rangeSwitchState = 1;
    window->heldCurrent = 42;
    feedConstant(-2000, 20);
    tick();
    for (qsizetype j = 0; j < currents().count(); ++j) ASSERT_EQ(currents().y(j), 42.0);
    nowMs += 150;
    window->RangetimerTimer();  // the settling tick: the filter is re-primed with the next batch
    EXPECT_EQ(window->rangeSwitchState, 2);
    feedConstant(-3000, 5);
    tick();
    EXPECT_EQ(window->rangeSwitchState, 3);
    EXPECT_DOUBLE_EQ(currents().y(currents().count() - 1), static_cast<double>(currentOf(-3000)));
    EXPECT_EQ(window->run().acquisition().filteredRaw,
              -3000);  // primed on the new range's samples, not the old ones
}

TEST_F(AcquisitionTest, AutorangeSwitchesAboveNinetyPercentAndNeverBelowTheStartRange) {
    host.optionModel.setChecked(OptionControl::Autorange, true);
    host.optionModel.set(OptionControl::filter1, 0);
    window->setfilter();
    ASSERT_TRUE(window->setIVs(QStringLiteral("100uA")));  // index 5 on model 4
    window->startRangeIndex = static_cast<std::uint8_t>(window->IV->currentIndex());
    window->rangeSwitchState = 0;
    const Tuqor& u = *instrument->uqor;
    // The raw code of a current of `fraction` of the full scale.
    const auto codeFor = [&](double fraction) {
        return static_cast<std::int16_t>(
            std::lround(-fraction * 100.0 * u.rangeGain * 32768.0 / (1e6 * u.vref)));
    };
    feedConstant(codeFor(0.85), 3);
    tick();
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("100uA"));
    feedConstant(codeFor(0.95), 3);
    tick();
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("200uA"));
    EXPECT_EQ(window->rangeSwitchState, 0);  // the same hardware range: nothing to settle
    // Tiny currents: back up to the start range, never beyond it.
    feedConstant(0, 3);
    tick();
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("100uA"));
    window->rangeSwitchState = 0;
    feedConstant(0, 3);
    tick();
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("100uA"));
}

TEST_F(AcquisitionTest, AutorangeKeepsTheTwoLargestRangesForBigCurrents) {
    host.optionModel.setChecked(OptionControl::Autorange, true);
    ASSERT_TRUE(window->setIVs(QStringLiteral("2mA")));  // index 1
    window->startRangeIndex = 1;
    window->rangeSwitchState = 0;
    feedConstant(-32000, 3);
    tick();
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("2mA"));
    // One range more sensitive, the same current goes up a range.
    ASSERT_TRUE(window->setIVs(QStringLiteral("500uA")));  // index 3, another hardware range
    window->startRangeIndex = 3;
    window->rangeSwitchState = 0;
    feedConstant(-32000, 3);
    tick();
    EXPECT_EQ(window->IV->currentText(), QStringLiteral("1mA"));
}

TEST_F(AcquisitionTest, TafelCodeStoresAndPlotsTheMagnitude) {
    window->techniqueCode = 111;
    host.optionModel.set(OptionControl::filter1, 0);
    window->setfilter();
    feedConstant(3000, 4);  // a negative current
    tick();
    ASSERT_GT(currents().count(), 0);
    EXPECT_GT(currents().y(0), 0);
    EXPECT_DOUBLE_EQ(currents().y(0), static_cast<double>(std::fabs(currentOf(3000))));
    EXPECT_GT(window->tmpContent().series(0).y(0), 0);
}

TEST_F(AcquisitionTest, RefineModeGivesTheDifferenceOfTheTwoWindowMeans) {
    TOptionModel& o = host.optionModel;
    o.press(OptionControl::SB2);
    o.setChecked(OptionControl::CPmode, true);
    o.set(OptionControl::Times1, 5);
    o.set(OptionControl::Times2, 5);
    o.press(OptionControl::SB2);
    o.setChecked(OptionControl::cSeldata, true);
    o.set(OptionControl::VData1, 3);
    o.set(OptionControl::VData2, 3);
    ASSERT_EQ(o.value(OptionControl::Times), 10);
    ASSERT_EQ(o.value(OptionControl::VData1), 3);
    window->phaseOrigin = 1;  // sample 1 is position 0 of the first step
    // One step of ten samples: positions 2..3 average -100, positions 7..8 average -300.
    feed({0, 0, -100, -100, 0, 0, 0, -300, -300, 0});
    tick();
    ASSERT_EQ(currents().count(), 1);
    const Tuqor& u = *instrument->uqor;
    const double expected =
        static_cast<double>(-(-300.0L - -100.0L) * 1000000.0L * u.vref / 32768.0L / u.rangeGain);
    EXPECT_NEAR(currents().y(0), expected, 1e-9 * std::fabs(expected));
    EXPECT_EQ(window->tmpContent().series(0).count(), 1);
}

// Only the samples that make a refined current count as an overload: a pulse's edge may spike to full
// scale harmlessly, but a clipped sample in a window makes the difference of the means wrong.
TEST_F(AcquisitionTest, RefineModeCountsTheClippedSamplesOfItsWindowsOnly) {
    TOptionModel& o = host.optionModel;
    o.press(OptionControl::SB2);
    o.setChecked(OptionControl::CPmode, true);
    o.set(OptionControl::Times1, 5);
    o.set(OptionControl::Times2, 5);
    o.press(OptionControl::SB2);
    o.setChecked(OptionControl::cSeldata, true);
    o.set(OptionControl::VData1, 3);
    o.set(OptionControl::VData2, 3);
    window->phaseOrigin = 1;
    const Acquisition& a = window->run().acquisition();
    // Full scale both ways at positions 0, 1, 4, 5, 6 and 9: outside the windows 2..3 and 7..8.
    feed({32767, -32768, -100, -100, 32767, -32767, 32767, -300, -300, 32767});
    tick();
    ASSERT_EQ(currents().count(), 1);
    EXPECT_EQ(a.overloads, 0);
    // One code short of full scale is no overload; full scale in either window is.
    feed({0, 0, 32766, -32766, 0, 0, 0, -300, -300, 0});
    feed({0, 0, -100, 32767, 0, 0, 0, -32768, -300, 0});
    tick();
    ASSERT_EQ(currents().count(), 3);
    EXPECT_EQ(a.overloads, 2);
}

TEST_F(AcquisitionTest, SampleNumbersRunOnPastTheRing) {
    host.optionModel.set(OptionControl::filter1, 0);
    window->setfilter();
    const int first = TUSBThread::kRingSize - 10;
    feedConstant(0, first);
    // A backlog this long is taken a bounded slice per tick, so no tick holds up the window.
    tick();
    ASSERT_EQ(potentials().count(), Acquisition::kMaxSamplesPerTick);
    for (int i = 0; i < 20 && potentials().count() < first; ++i) tick();
    feedConstant(0, 30);  // wraps the ring
    tick();
    ASSERT_EQ(potentials().count(), first + 30);
    EXPECT_DOUBLE_EQ(potentials().x(first + 29), (first + 30) * 0.02);
    EXPECT_EQ(window->Passedseg->text(), QStringLiteral("3"));  // far past the programme: the last segment
}

TEST_F(AcquisitionTest, ScanRateFixesTheOptionsTimingAndRefusesNonsense) {
    window->Escanrate->setText(QStringLiteral("200"));
    EXPECT_EQ(host.optionModel.value(OptionControl::DAinterval), 2000);
    EXPECT_EQ(host.optionModel.value(OptionControl::ADinterval), 4000);
    EXPECT_EQ(host.optionModel.value(OptionControl::Step), 400);
    EXPECT_EQ(host.optionModel.scanrateText(), "200");
    window->Escanrate->setText(QStringLiteral("abc"));
    EXPECT_EQ(host.optionModel.value(OptionControl::DAinterval), 2000);
    EXPECT_EQ(host.optionModel.scanrateText(), "200");
    EXPECT_FALSE(window->checkparam());
    window->Escanrate->setText(QStringLiteral("0"));
    EXPECT_FALSE(window->checkparam());
    window->Escanrate->setText(QStringLiteral("2000000"));
    EXPECT_EQ(window->Escanrate->text(), QStringLiteral("1000000.000"));
    EXPECT_EQ(window->scanRate, 1000000);
    EXPECT_TRUE(window->checkparam());
}

TEST_F(AcquisitionTest, SweepProgrammeGoesOutAsItsSegmentsAndTooLongOnesAreRefused) {
    instrument->clear();
    ASSERT_TRUE(window->sendSweepProgram());
    const auto blocks = instrument->fake->transfersOf(protocol::kWaveformBlock);
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(blocks[1].sent.size(), protocol::kWaveformBlockLength);
    const protocol::WaveformBlock middle =
        protocol::decodeWaveformBlock(std::span<const std::uint8_t, protocol::kWaveformBlockLength>(
            blocks[1].sent.data(), protocol::kWaveformBlockLength));
    EXPECT_EQ(middle.cycles, 100);
    EXPECT_EQ(middle.repeat, 1);
    EXPECT_EQ(middle.start, 100 * 838);
    EXPECT_EQ(middle.stepA, -838);
    EXPECT_EQ(middle.mode, 3);

    window->Escanrate->setText(QStringLiteral("0.01"));
    window->VUpperE->setValue(1000);
    window->SetEXP();
    instrument->clear();
    EXPECT_FALSE(window->sendSweepProgram());
    EXPECT_TRUE(instrument->fake->transfersOf(protocol::kWaveformBlock).empty());
    ASSERT_EQ(services.messages.shown.size(), 1u);
    EXPECT_NE(services.messages.shown[0].text.find("first segment"), std::string::npos);
}

}  // namespace
}  // namespace halvex
