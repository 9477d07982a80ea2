// A typed value takes effect when its editing is finished (Return, leaving the field, the spin arrows),
// never from an intermediate keystroke: typing into the chronoamperometry's sample interval or stage
// times, or the square wave's frequency, leaves the other fields and the options as they were until the
// value is finished, and then applies the finished value's effects only. A run started while a value is
// still being typed starts from the value shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "engine/option_model.h"
#include "platform/services/messages.h"
#include "techniques/current_windows.h"
#include "techniques/pulse_windows.h"
#include "techniques/step_windows.h"
#include "techniques/technique_factory.h"
#include "techniques/technique_registry.h"
#include "tests/engine/engine_fixture.h"

namespace halvex {
namespace {

using testing::RecordedInstrument;
using testing::RecordingHost;
using C = OptionControl;

class Typing : public ::testing::Test {
protected:
    template <typename Window>
    Window* make(int index, std::uint16_t model = 6) {
        window.reset();
        host.model = model;
        instrument = std::make_unique<RecordedInstrument>(model);
        window.reset(createTechniqueWindow(index, *instrument->uqor, &host, nullptr));
        window->setWait([](int) {});
        window->show();
        return dynamic_cast<Window*>(window.get());
    }
    // Selects what the field holds and types over it, key by key, without finishing.
    static void typeInto(QWidget* field, const char* text) {
        field->setFocus();
        if (auto* spin = qobject_cast<QSpinBox*>(field)) spin->selectAll();
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(text));
    }

    ScopedRecordingServices services;
    RecordingHost host;
    std::unique_ptr<RecordedInstrument> instrument;
    std::unique_ptr<TDoexpbase> window;
};

TEST_F(Typing, TheSampleIntervalTakesEffectWhenFinished) {
    const struct {
        const char* typed;
        int interval;
        std::int64_t depth;  // the filter depth after Return
    } cases[] = {
        // "5" on the way would clamp both stage times to 327 ms and "500" set the depth to 40.
        {"5000", 5000, 4},
        // "1" would leave 65 ms.
        {"1000", 1000, 20},
        {"500", 500, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto* ca = make<TDoexpCA>(technique::CA);
        ASSERT_NE(ca, nullptr);
        const std::int64_t depth = ca->options().value(C::filter1);
        typeInto(ca->samplerate, c.typed);
        EXPECT_EQ(ca->samplerate->text(), QString::fromLatin1(c.typed));
        // Nothing follows a half-typed interval.
        EXPECT_EQ(ca->VStartTime->value(), 1000);
        EXPECT_EQ(ca->VEndTime->value(), 1000);
        EXPECT_EQ(ca->options().value(C::ADinterval), 10000);
        EXPECT_EQ(ca->options().value(C::filter1), depth);
        QTest::keyClick(ca->samplerate, Qt::Key_Return);
        EXPECT_EQ(ca->samplerate->value(), c.interval);
        EXPECT_EQ(ca->VStartTime->value(), 1000);
        EXPECT_EQ(ca->VEndTime->value(), 1000);
        EXPECT_EQ(ca->VStartTime->maximum(), c.interval * 65535 / 1000);
        EXPECT_EQ(ca->options().value(C::ADinterval), c.interval);
        EXPECT_EQ(ca->options().value(C::Times1), 1000 * 1000 / c.interval);
        EXPECT_EQ(ca->options().value(C::filter1), c.depth);
    }
}

TEST_F(Typing, TheStageTimesTakeEffectWhenFinished) {
    auto* ca = make<TDoexpCA>(technique::CA);
    ASSERT_NE(ca, nullptr);
    typeInto(ca->VStartTime, "2500");
    EXPECT_EQ(ca->options().value(C::Times1), 100);  // still the 1000 ms shown before
    EXPECT_EQ(ca->VEndTime->value(), 1000);
    // Leaving the field finishes it.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(ca->VStartTime, &out);
    EXPECT_EQ(ca->VStartTime->value(), 2500);
    EXPECT_EQ(ca->options().value(C::Times1), 250);
    EXPECT_EQ(ca->options().value(C::Times2), 100);

    // A stage time typed and not finished when the run starts: the run starts from the value shown.
    typeInto(ca->VEndTime, "300");
    EXPECT_EQ(ca->options().value(C::Times2), 100);
    ca->StartbtnClick();
    EXPECT_EQ(ca->VEndTime->value(), 300);
    EXPECT_EQ(ca->options().value(C::Times2), 30);
    EXPECT_EQ(ca->samplerate->value(), 10000);
    EXPECT_EQ(ca->VStartTime->value(), 2500);
}

TEST_F(Typing, TheSquareWaveFrequencyTakesEffectWhenFinished) {
    for (int index : {technique::SWV, technique::SWCV}) {
        SCOPED_TRACE(index);
        auto* sw = make<TDoexpdpcv>(index);
        ASSERT_NE(sw, nullptr);
        auto* frequency = sw->findChild<QLineEdit*>(QStringLiteral("EFreq"));
        ASSERT_NE(frequency, nullptr);
        const int stepT = sw->Vstept->value();
        const std::int64_t times1 = sw->options().value(C::Times1);
        typeInto(frequency, "150");  // out of range at 100 Hz; "15" on the way is not
        EXPECT_EQ(sw->Vstept->value(), stepT);
        EXPECT_EQ(sw->options().value(C::Times1), times1);
        EXPECT_TRUE(services.messages.texts().empty());
        QTest::keyClick(frequency, Qt::Key_Return);
        // Refused: the message, and nothing of the refused frequency's own (nor of "15").
        ASSERT_EQ(services.messages.texts().size(), 1u);
        EXPECT_EQ(services.messages.texts().back(), "Frequnce out of Range(0.01Hz-100Hz)");
        EXPECT_EQ(sw->Vstept->value(), stepT);
        EXPECT_EQ(sw->options().value(C::Times1), times1);
        // Run! with the refused frequency shown starts nothing.
        instrument->clear();
        sw->StartbtnClick();
        EXPECT_TRUE(instrument->fake->transfers().empty());
        services.messages.shown.clear();

        typeInto(frequency, "25");
        EXPECT_EQ(sw->Vstept->value(), stepT);
        QTest::keyClick(frequency, Qt::Key_Return);
        EXPECT_TRUE(services.messages.texts().empty());
        EXPECT_EQ(sw->Vstept->value(), 40000);   // 1 / 25 Hz
        EXPECT_EQ(sw->VpulseT->value(), 20000);  // half of it
    }
}

TEST_F(Typing, ARequestedCurrentTakesEffectWhenFinished) {
    auto* cp = make<TDoexpCP>(technique::CP);
    ASSERT_NE(cp, nullptr);
    const int setpoint = cp->VStartE->value();
    instrument->clear();
    typeInto(cp->EstartI, "0.25");
    // "0", "0." and "0.2" on the way send no setpoint and move no setpoint field.
    EXPECT_TRUE(instrument->fake->transfers().empty());
    EXPECT_EQ(cp->VStartE->value(), setpoint);
    QTest::keyClick(cp->EstartI, Qt::Key_Return);
    EXPECT_FALSE(instrument->fake->transfers().empty());
    EXPECT_EQ(cp->VStartE->value(), setpoint / 4);  // a quarter of the 1 mA before
}

}  // namespace
}  // namespace halvex
