// The pulse windows against a recording instrument: what each window is and shows (the Greek letters
// drawn), the mapping run by its controls, the square-wave messages, the summary read back through
// LoadParams, the waveform blocks each start sends byte for byte, and the refusals that send nothing.
#include "techniques/pulse_windows.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <memory>
#include <vector>

#include "engine/option_model.h"
#include "instrument/protocol.h"
#include "instrument/tuqor.h"
#include "platform/services/messages.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"
#include "tests/engine/engine_fixture.h"

namespace halvex {
namespace {

using C = OptionControl;
using testing::RecordedInstrument;
using testing::RecordingHost;

// Builds a real pulse window on a recorded instrument and a recording host, so a test can work the
// controls and then look at the transfers, the messages and the run ends.
class PulseWindowsTest : public ::testing::Test {
protected:
    // Returns a pointer the fixture owns; it is valid until the next call, which destroys that
    // window. Tests that make a second window must take what they need from the first one
    // beforehand.
    TDoexpdpcv* make(int index, std::uint16_t model = 5) {
        // The old window goes first, because it was built on the Tuqor of the instrument that is
        // replaced below. The option model is renewed as well, so nothing set through an earlier
        // window reaches the next one.
        window.reset();
        host.model = model;
        host.optionModel = TOptionModel();
        instrument = std::make_unique<RecordedInstrument>(model);
        window.reset(createTechniqueWindow(index, *instrument->uqor, &host, nullptr));
        EXPECT_NE(window, nullptr) << index;
        // Replaces the window's waiting with a function that returns at once, so a start does not
        // spend real time.
        window->setWait([](int) {});
        // Cleared before watching, so that ends.back() in a test speaks of this window and not of
        // an earlier one.
        host.ends.clear();
        host.watch(*window);
        auto* pulse = dynamic_cast<TDoexpdpcv*>(window.get());
        EXPECT_NE(pulse, nullptr) << index;
        return pulse;
    }
    // Picks the waveform blocks out of the recorded transfers by request code and exact length,
    // and decodes them in the order they were sent. The length check also keeps the fixed-size
    // span valid, since it must cover exactly that many bytes.
    std::vector<protocol::WaveformBlock> blocks() const {
        std::vector<protocol::WaveformBlock> out;
        for (const auto& t : instrument->fake->transfers())
            if (t.setup.request == protocol::kWaveformBlock &&
                t.sent.size() == protocol::kWaveformBlockLength)
                out.push_back(protocol::decodeWaveformBlock(
                    std::span<const std::uint8_t, protocol::kWaveformBlockLength>(t.sent.data(),
                                                                                  t.sent.size())));
        return out;
    }
    // The tests never show the window, and isVisible() would then be false for each control.
    // isHidden() tells whether the control itself was hidden, which is what the technique decides.
    static bool shown(const QWidget* w) { return !w->isHidden(); }

    ScopedRecordingServices services;
    RecordingHost host;
    // Members are destroyed in reverse order, so the window goes before the instrument and the
    // host it was given. Keep it declared last.
    std::unique_ptr<RecordedInstrument> instrument;
    std::unique_ptr<TDoexpbase> window;
};

TEST_F(PulseWindowsTest, EachWindowHasItsCaptionCodeDefaultsAndControls) {
    struct Identity {
        int index;
        const char* caption;
        std::int32_t code;
        const char* pulseLabel;
        bool pulseTimes;  // VstepE, VpulseT, Vstept shown
        bool vertices;    // Upper E, Lower E, segments shown
        bool scanRateShown, scanRateEditable;
        bool sweepUp;
    };
    // The single differential sweep shows its scan rate but does not let it be typed, since it
    // follows from step height and step time. The square waves take it as input and hide the step
    // and pulse times, which follow from frequency and scan rate.
    const Identity identities[] = {
        {15, "Differential Pulse Cyclic Voltammetry", 116, "Ep (uV)", true, true, false, false, false},
        {14, "Differential Pulse Voltammetry", 113, "Ep (uV)", true, false, true, false, true},
        {10, "Squre Wave Cyclic Voltammetry", 106, "E sw (uV)", false, true, true, true, false},
        {9, "Squre Wave Voltammetry", 105, "E sw (uV)", false, false, true, true, true},
    };
    for (const Identity& k : identities) {
        SCOPED_TRACE(k.caption);
        TDoexpdpcv* w = make(k.index);
        EXPECT_EQ(w->windowTitle(), QString::fromLatin1(k.caption));
        EXPECT_EQ(w->techniqueCode, k.code);
        EXPECT_EQ(w->VStartE->value(), 300);
        EXPECT_EQ(w->VEndE->value(), 1000);
        EXPECT_EQ(w->VpulseE->value(), 50000);
        EXPECT_EQ(w->pulseELabel->text(), QString::fromLatin1(k.pulseLabel));
        EXPECT_EQ(shown(w->VstepE), k.pulseTimes);
        EXPECT_EQ(shown(w->VpulseT), k.pulseTimes);
        EXPECT_EQ(shown(w->Vstept), k.pulseTimes);
        EXPECT_EQ(shown(w->VUpperE), k.vertices);
        EXPECT_EQ(shown(w->VSegment), k.vertices);
        EXPECT_EQ(shown(w->Escanrate), k.scanRateShown);
        EXPECT_EQ(!w->Escanrate->isReadOnly(), k.scanRateEditable);
        EXPECT_EQ(shown(w->stairRateCaption), k.index == technique::DPV);
        EXPECT_EQ(w->Bdir->isChecked(), k.sweepUp);
        EXPECT_TRUE(w->Bevel5->isHidden());
        // A single sweep hides its vertices but still fills them: the lower one is the initial 300
        // mV, the smaller of 300 and 1000, and there is one segment.
        if (k.vertices) {
            EXPECT_EQ(w->VLowerE->value(), -900);
        } else {
            EXPECT_EQ(w->VLowerE->value(), 300);
            EXPECT_EQ(w->VSegment->value(), 1);
        }
        // The options as the creation leaves them: the sample interval leads, both phases refined.
        const TOptionModel& o = host.optionModel;
        EXPECT_TRUE(o.checked(C::SB2));
        for (C box : {C::CPmode, C::Cdata1, C::Cdata2, C::cSeldata, C::Csubdata}) EXPECT_TRUE(o.checked(box));
        EXPECT_EQ(o.value(C::filter1), 4);
        EXPECT_EQ(o.value(C::ADinterval), 200);
        // For the square wave 20 Hz gives a 50000 us period with a 25000 us pulse, 100 mV/s x 50
        // ms = 5000 uV of step, and 25000 / 200 = 125 samples in each half. The differential
        // windows keep their own defaults of 40000 in 100000 us.
        const bool square = k.index == technique::SWV || k.index == technique::SWCV;
        EXPECT_EQ(w->Escanrate->text(), QStringLiteral("100.0"));
        EXPECT_EQ(w->VpulseT->value(), square ? 25000 : 40000);
        EXPECT_EQ(w->Vstept->value(), square ? 50000 : 100000);
        EXPECT_EQ(w->VstepE->value(), square ? 5000 : 10000);
        EXPECT_EQ(o.value(C::Times1), square ? 125 : 300);
        EXPECT_EQ(o.value(C::Times2), square ? 125 : 200);
    }
}

// halvex-run starts from the plain creation: it must leave the options and the settings as the window's.
TEST_F(PulseWindowsTest, TheWindowsCreationIsThePlainCreation) {
    for (std::uint16_t model : {5, 8}) {
        for (int index : {technique::DPCV, technique::DPV, technique::SWCV, technique::SWV}) {
            SCOPED_TRACE(std::string(techniqueEntry(index)->shortName) + " on model " +
                         std::to_string(model));
            TDoexpdpcv* w = make(index, model);
            TOptionModel plain;
            PulseSettings settings = pulseDefaults(index, model);
            pulseCreation(index, model, plain, settings);
            // Walks through the option controls by number, so a difference in a control no other
            // test mentions is found too; the number printed on failure is its place in
            // OptionControl.
            for (int c = 0; c < kOptionControlCount; ++c)
                EXPECT_EQ(host.optionModel.value(static_cast<C>(c)), plain.value(static_cast<C>(c))) << c;
            EXPECT_EQ(host.optionModel.pacingMode(), plain.pacingMode());
            QStringList lines;
            for (const std::string& line : pulseSummary(index, settings, "Time:"))
                lines << QString::fromStdString(line);
            QStringList shown = w->pulseSummaryLines();
            // The first line carries the time and would differ between the two summaries, so it is
            // made equal before comparing. The local list hides the fixture's shown() inside this
            // loop.
            shown[0] = lines[0];
            EXPECT_EQ(shown, lines);
        }
    }
}

TEST_F(PulseWindowsTest, TheGreekLettersAreDrawnWithAFontThatHasThem) {
    TDoexpdpcv* w = make(technique::DPV);
    ASSERT_GE(w->greekLabels.size(), 5u);
    for (const QLabel* label : w->greekLabels) {
        SCOPED_TRACE(label->objectName().toStdString());
        // Asserted before front() is called, which needs a text that is not empty. The two code
        // points accepted are the capital delta and the small tau.
        ASSERT_EQ(label->text().size(), 1);
        const QChar letter = label->text().front();
        EXPECT_TRUE(letter == QChar(0x0394) || letter == QChar(0x03C4));
        // Asks the label's own font, because a font without the letter may leave Qt to draw it
        // from another one or as an empty box.
        EXPECT_TRUE(QFontMetrics(label->font()).inFont(letter));
    }
}

TEST_F(PulseWindowsTest, PulseControlsRunTheMappingAndTheScanRateFollows) {
    TDoexpdpcv* w = make(technique::DPCV);
    const TOptionModel& o = host.optionModel;
    // Between these two calls the pulse is longer than its step, which the control accepts; a
    // misfit is refused at the start of a run. The counts are checked once both are set: 400000 /
    // 10000 = 40 and 600000 / 10000 = 60.
    w->VpulseT->setValue(600000);
    w->Vstept->setValue(1000000);
    EXPECT_EQ(o.value(C::ADinterval), 10000);
    EXPECT_EQ(o.value(C::Times1), 40);
    EXPECT_EQ(o.value(C::Times2), 60);
    // The rate is recalculated from the step: 10 mV in 1 s is 10.0 mV/s, and after the change to 4
    // mV it reads 4.0.
    EXPECT_EQ(w->Escanrate->text(), QStringLiteral("10.0"));
    w->VpulseT->setValue(60000);
    EXPECT_EQ(o.value(C::ADinterval), 1000);
    w->VstepE->setValue(4000);
    EXPECT_EQ(o.value(C::Step2), 4000 - 50000);
    EXPECT_EQ(w->Escanrate->text(), QStringLiteral("4.0"));
    // A range chosen runs the mapping again (the eight-channel models' rule on the range is in the
    // settings' tests: their lists stop at index 11).
    TDoexpdpcv* eight = make(technique::DPV, 8);
    // Plants an interval the mapping would not choose for a 40000 us pulse, so its return to 200
    // proves that the range change ran the mapping. From here on the first window is gone and w
    // must not be used.
    host.optionModel.set(C::ADinterval, 5000);
    eight->IV->setCurrentIndex(11);
    eight->IVChange();
    EXPECT_EQ(host.optionModel.value(C::ADinterval), 200);
    // The options button first makes the times whole samples.
    TDoexpdpcv* d = make(technique::DPV);
    // 40100 us is 200.5 samples of 200 us. The click cuts it to 200 whole samples, 40000 us,
    // leaves the step time that already fits, and makes one sample the increment of the pulse
    // control.
    d->VpulseT->setValue(40100);
    d->BOption->click();
    EXPECT_EQ(d->VpulseT->value(), 40000);
    EXPECT_EQ(d->Vstept->value(), 100000);
    EXPECT_EQ(d->VpulseT->singleStep(), 200);
}

TEST_F(PulseWindowsTest, SquareWaveFrequencyMessagesPerModelChangeNothing) {
    struct Case {
        std::uint16_t model;
        const char* frequency;
        const char* message;  // empty: taken
    };
    const Case cases[] = {
        {5, "0.005", "Frequnce out of Range(0.01Hz-100Hz)"},
        {5, "150", "Frequnce out of Range(0.01Hz-100Hz)"},
        {8, "150", "Frequnce out of Range(0.01Hz-40Hz)"},
        {8, "50", "Frequnce out of Range(0.01Hz-40Hz)"},
        {14, "50", "Frequnce out of Range(0.01Hz-40Hz)"},
        {5, "50", ""},
        {5, "x1", "Frequnce out of Range(0.01Hz-100Hz)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.frequency) + " Hz on model " + std::to_string(k.model));
        // EFreq belongs to the square-wave classes and not to TDoexpdpcv, hence the cast; a null
        // result would mean that the factory built another window.
        auto* w = qobject_cast<TDoexpSWV*>(make(technique::SWV, k.model));
        ASSERT_NE(w, nullptr);
        services.messages.shown.clear();
        // The values of the creation are noted before typing, because setText runs the timing at
        // once and a refusal has to leave all three as they were.
        const int pulseT = w->VpulseT->value(), stepT = w->Vstept->value(), stepE = w->VstepE->value();
        w->EFreq->setText(QString::fromLatin1(k.frequency));
        if (*k.message) {
            ASSERT_FALSE(services.messages.texts().empty());
            EXPECT_EQ(services.messages.texts().back(), k.message);
            EXPECT_EQ(w->VpulseT->value(), pulseT);
            EXPECT_EQ(w->Vstept->value(), stepT);
            EXPECT_EQ(w->VstepE->value(), stepE);
        } else {
            EXPECT_TRUE(services.messages.texts().empty());
            // 50 Hz is a period of 1000000 / 50 = 20000 us with a pulse of half that.
            EXPECT_EQ(w->VpulseT->value(), 10000);
            EXPECT_EQ(w->Vstept->value(), 20000);
        }
    }
    // 20 Hz: a 25 ms half period in a 50 ms period; a scan rate that is no number is refused too.
    auto* w = qobject_cast<TDoexpSWCV*>(make(technique::SWCV));
    w->EFreq->setText(QStringLiteral("20"));
    EXPECT_EQ(w->VpulseT->value(), 25000);
    EXPECT_EQ(w->Vstept->value(), 50000);
    services.messages.shown.clear();
    w->Escanrate->setText(QStringLiteral("fast"));
    ASSERT_FALSE(services.messages.texts().empty());
    // The step still belongs to the last rate accepted: 100 mV/s x 50 ms = 5000 uV.
    EXPECT_EQ(w->VstepE->value(), 5000);
}

TEST_F(PulseWindowsTest, EachStartSendsItsPulseBlocksByteForByte) {
    struct Case {
        int index;
        std::vector<protocol::WaveformBlock> expected;
    };
    // 838 codes a mV. The differential windows: 50 mV pulses (41900 codes) and back by 40 mV (-33520)
    // on 10 mV steps, 300 + 200 samples of 200 us. The square wave: 50 mV up, back by 45 mV, 125 + 125.
    const auto block = [](std::int32_t start, std::int32_t a, std::int32_t b, std::uint16_t countA,
                          std::uint16_t countB, std::uint16_t cycles) {
        protocol::WaveformBlock w;
        w.mode = 1;
        w.start = start;
        w.stepA = a;
        w.stepB = b;
        w.countA = countA;
        w.countB = countB;
        w.timerWord = timerWord(200);
        w.cycles = cycles;
        w.repeat = 1;
        return w;
    };
    // Starts are mV x 838: 300 gives 251400 and -900 gives -754200. Cycles are the span over the
    // step: 1200 / 10 = 120, 1900 / 10 = 190 and 700 / 10 = 70 for the differential windows, and
    // 240, 380 and 140 with the 5 mV step of the square wave. The signs of both jumps turn with
    // the direction of the segment.
    const Case cases[] = {
        // Down from 300 mV to -900 mV, then up to 1000 mV, where the final potential already is.
        {technique::DPCV,
         {block(251400, -41900, 33520, 300, 200, 120), block(-754200, 41900, -33520, 300, 200, 190)}},
        {technique::DPV, {block(251400, 41900, -33520, 300, 200, 70)}},
        {technique::SWCV,
         {block(251400, -41900, 37710, 125, 125, 240), block(-754200, 41900, -37710, 125, 125, 380)}},
        {technique::SWV, {block(251400, 41900, -37710, 125, 125, 140)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(techniqueEntry(k.index)->shortName);
        TDoexpdpcv* w = make(k.index);
        // Drops what was recorded while the window was made, so that the blocks counted below come
        // from the start alone.
        instrument->clear();
        w->StartbtnClick();
        const std::vector<protocol::WaveformBlock> sent = blocks();
        // An ASSERT, since the loop indexes the expected blocks by the count sent. The fields are
        // compared one by one so that a failure names the field.
        ASSERT_EQ(sent.size(), k.expected.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const protocol::WaveformBlock& b = sent[i];
            const protocol::WaveformBlock& e = k.expected[i];
            EXPECT_EQ(b.mode, e.mode);
            EXPECT_EQ(b.start, e.start);
            EXPECT_EQ(b.stepA, e.stepA);
            EXPECT_EQ(b.stepB, e.stepB);
            EXPECT_EQ(b.countA, e.countA);
            EXPECT_EQ(b.countB, e.countB);
            EXPECT_EQ(b.timerWord, e.timerWord);
            EXPECT_EQ(b.cycles, e.cycles);
            EXPECT_EQ(b.repeat, e.repeat);
        }
        EXPECT_EQ(w->phaseOrigin, 1);
        EXPECT_EQ(host.runCaption, QStringLiteral("Stop!"));
        // Ends the run before the next round replaces the window and its instrument.
        w->StopClick();
    }
}

TEST_F(PulseWindowsTest, APulseThatDoesNotFitItsStepIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        int pulseT, stepT;
        const char* second;  // the start of the line under "Parameters error!"
    };
    // With 200 us samples, 150 us is less than one sample, and 40100 - 40000 leaves 100 us, also
    // less than one, for the step level. In the first row nothing at all is left for it.
    const Case cases[] = {
        {"pulse as long as its step", 100000, 100000, "Pulse Time"},
        {"pulse shorter than a sample", 150, 100000, "Pulse Time"},
        {"no sample of the step level", 40000, 40100, "Step Time"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TDoexpdpcv* w = make(technique::DPV);
        w->VpulseT->setValue(k.pulseT);
        w->Vstept->setValue(k.stepT);
        instrument->clear();
        services.messages.shown.clear();
        w->StartbtnClick();
        EXPECT_TRUE(blocks().empty());
        ASSERT_FALSE(services.messages.texts().empty());
        const std::string text = services.messages.texts().back();
        EXPECT_EQ(text.rfind("Parameters error!", 0), 0u) << text;
        // The leading line break ties the match to the start of a line after the heading, so the
        // words elsewhere in the text would not count.
        EXPECT_NE(text.find(std::string("\n") + k.second), std::string::npos) << text;
        ASSERT_FALSE(host.ends.empty());
        // A refused start must still report its end to the host; the last entry is read after
        // make() cleared the list, so it belongs to this start.
        EXPECT_EQ(host.ends.back(), RunEnd::Refused);
    }
}

TEST_F(PulseWindowsTest, TheSingleSweepFollowsItsInitialAndFinalPotentials) {
    TDoexpdpcv* w = make(technique::DPV);
    // The final potential now lies below the initial 300 mV, so the pair is sorted into lower -200
    // and upper 300, and the direction box turns to downwards.
    w->VEndE->setValue(-200);
    EXPECT_EQ(w->VLowerE->value(), -200);
    EXPECT_EQ(w->VUpperE->value(), 300);
    EXPECT_FALSE(w->Bdir->isChecked());
    // Equal potentials leave the vertices and the direction as they were, and the run is refused.
    w->VEndE->setValue(300);
    EXPECT_EQ(w->VLowerE->value(), -200);
    EXPECT_EQ(w->VUpperE->value(), 300);
    EXPECT_FALSE(w->Bdir->isChecked());
    instrument->clear();
    services.messages.shown.clear();
    w->StartbtnClick();
    EXPECT_TRUE(blocks().empty());
    ASSERT_FALSE(services.messages.texts().empty());
    EXPECT_NE(services.messages.texts().back().find("Final Potential: 300 mV"), std::string::npos)
        << services.messages.texts().back();
}

TEST_F(PulseWindowsTest, LoadParamsRestoresTheSummaryIncludingTheMicrosecondTimes) {
    for (int index : {technique::DPCV, technique::DPV, technique::SWCV, technique::SWV}) {
        SCOPED_TRACE(techniqueEntry(index)->shortName);
        TDoexpdpcv* w = make(index);
        const bool square = index == technique::SWV || index == technique::SWCV;
        w->VStartE->setValue(-200);
        w->VEndE->setValue(600);
        w->VpulseE->setValue(20000);
        if (square) {
            // Both square-wave classes have an EFreq of their own and the base class offers none,
            // so the cast depends on the technique.
            QLineEdit* frequency = index == technique::SWV ? qobject_cast<TDoexpSWV*>(w)->EFreq
                                                           : qobject_cast<TDoexpSWCV*>(w)->EFreq;
            frequency->setText(QStringLiteral("12.5"));
            w->Escanrate->setText(QStringLiteral("50"));
        } else {
            w->VstepE->setValue(4000);
            w->VpulseT->setValue(50200);
            w->Vstept->setValue(200000);
        }
        // Taken before the next make(), which destroys this window. The new one starts from the
        // defaults, so what it shows afterwards has come from the lines.
        const QStringList lines = w->pulseSummaryLines();
        if (!square) {
            EXPECT_TRUE(lines.contains(QStringLiteral("Pulse Time:50200ms")));
        }
        TDoexpdpcv* fresh = make(index);
        ASSERT_TRUE(fresh->LoadParams(lines));
        QStringList again = fresh->pulseSummaryLines();
        again[0] = lines[0];
        EXPECT_EQ(again, lines);
        // For the square wave 12.5 Hz is a period of 80000 us and a pulse of 40000 us. A new
        // window starts with 25000, so this value shows that loading reached the pulse control.
        EXPECT_EQ(fresh->VpulseT->value(), square ? 40000 : 50200);
    }
}

}  // namespace
}  // namespace halvex
