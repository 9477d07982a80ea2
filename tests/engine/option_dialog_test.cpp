/*
 * Checks the options window against its model in both directions: keystrokes and clicks in the
 * widgets must reach the model, and values set on the model must show up in the widgets. The two
 * are joined by the model's change callback, which the dialog holds while it exists and gives up
 * when destroyed. The tests therefore declare the model first, so that it outlives the dialog. The
 * last tests take the 64-bit spin field alone, covering its limits, parsing, stepping and key
 * filtering.
 */
#include "engine/option_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <cstdint>
#include <limits>

namespace halvex {
namespace {

using C = OptionControl;

// Finds the widget of a control and casts it to the class the test expects. The expectation is not
// fatal: a wrong class is reported with the control's number and null is still returned, so a
// caller that goes straight on to use the pointer would crash after the report.
template <typename W>
W* widget(const TOptionDlg& dialog, C id) {
    auto* w = qobject_cast<W*>(dialog.control(id));
    EXPECT_NE(w, nullptr) << static_cast<int>(id);
    return w;
}

// The line edit inside a spin field, where the keyboard goes.
QLineEdit* editorOf(QAbstractSpinBox* box) { return box->findChild<QLineEdit*>(); }

// The text of the label that names a field.
QString captionOf(const TOptionDlg& dialog, C id) {
    // A label is tied to its field by the buddy link, so the search compares buddies and not
    // positions. A field without such a label gives an empty string, which then fails the caption
    // comparison.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->buddy() == dialog.control(id)) return label->text();
    return {};
}

TEST(OptionDialog, CaptionNamesAndLabels) {
    TOptionModel model;
    TOptionDlg dialog(model);
    // The trailing space is part of the expected title.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Advanced Options "));
    // A fixed dialog: the layout pins the window to the size its contents ask for.
    dialog.layout()->activate();
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());

    const struct {
        C id;
        const char* objectName;
        const char* caption;
    } fields[] = {
        {C::DAinterval, "DAinterval", "DAC Interval(us)"},
        {C::Times, "Times", "Times"},
        {C::ADinterval, "ADinterval", "ADC Interval(us)"},
        {C::Step, "Step", "DAC Step(uV)"},
        {C::Times1, "Times1", "1st"},
        {C::Times2, "Times2", "2nd"},
        {C::Scanrate, "Scanrate", "Scanrate(mV/s)"},
        {C::ADmin, "ADmin", "ADC Limit(us)"},
    };
    for (const auto& f : fields) {
        // Fatal, because the next lines use the pointer.
        ASSERT_NE(dialog.control(f.id), nullptr) << f.objectName;
        EXPECT_EQ(dialog.control(f.id)->objectName(), QLatin1String(f.objectName));
        EXPECT_EQ(captionOf(dialog, f.id), QLatin1String(f.caption)) << f.objectName;
    }
    const struct {
        C id;
        const char* objectName;
        const char* text;
    } boxes[] = {
        {C::CPmode, "CPmode", "Pulse mode"},
        {C::cSeldata, "cSeldata", "Refine Data"},
        {C::Cdata1, "Cdata1", "Aquire first at NO."},
        {C::Cdata2, "Cdata2", "Aquire 2nd at NO."},
        {C::Csubdata, "Csubdata", "Differential"},
        {C::Autorange, "Autorange", "Autorange"},
        {C::CheckBox1, "CheckBox1", "IR Compensation"},
        {C::Caccdata, "Caccdata", "Accumulate"},
    };
    for (const auto& b : boxes) {
        auto* box = widget<QCheckBox>(dialog, b.id);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), QLatin1String(b.objectName));
        EXPECT_EQ(box->text(), QLatin1String(b.text));
    }
    // Every control has its widget, named after it.
    for (int id = 0; id < kOptionControlCount; ++id)
        EXPECT_NE(dialog.control(static_cast<C>(id)), nullptr) << id;

    auto* filter = widget<QComboBox>(dialog, C::Filter);
    ASSERT_EQ(filter->count(), 8);
    EXPECT_EQ(filter->currentText(), QStringLiteral(".1ms"));
    EXPECT_EQ(filter->itemText(7), QStringLiteral("100ns"));
    EXPECT_EQ(widget<QComboBox>(dialog, C::ADmin)->currentText(), QStringLiteral("200"));
    EXPECT_TRUE(qobject_cast<TSpinEditExt*>(dialog.control(C::DAinterval2)));
    // Steps of two keep the ratio even when the arrows are used, in line with the rule that an odd
    // ratio is brought back to even without pulses.
    EXPECT_EQ(widget<QSpinBox>(dialog, C::Times)->singleStep(), 2);
    EXPECT_TRUE(widget<TSpinEditExt>(dialog, C::Step)->isReadOnly());
    EXPECT_TRUE(widget<QLineEdit>(dialog, C::Scanrate)->isReadOnly());

    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("OKBtn"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("CancelBtn"));
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
}

TEST(OptionDialog, TypedIntervalReachesTheModelAndTheCascadeShows) {
    TOptionModel model;
    model.resetForTechnique();
    TOptionDlg dialog(model);
    auto* da = widget<TSpinEditExt>(dialog, C::DAinterval);
    auto* ad = widget<QSpinBox>(dialog, C::ADinterval);
    // The dialog was built after the reset, so these first values come from its constructor
    // reading the model: 1000 us times a ratio of 2 gives 2000.
    EXPECT_EQ(ad->value(), 2000);
    EXPECT_FALSE(ad->isEnabled());
    EXPECT_EQ(widget<QSpinBox>(dialog, C::filter1)->value(), 20);

    // Selecting the old text first makes the first key replace it. The field passes through 2, 20
    // and 200 on the way to 2000, and only the final state is checked.
    editorOf(da)->selectAll();
    QTest::keyClicks(editorOf(da), QStringLiteral("2000"));
    EXPECT_EQ(model.value(C::DAinterval), 2000);
    EXPECT_EQ(ad->value(), 4000);
    EXPECT_EQ(widget<QSpinBox>(dialog, C::ADinterval1)->value(), 2000);
    // The point interval has doubled from 2000 to 4000, so this count halves from 20 to 10.
    EXPECT_EQ(widget<QSpinBox>(dialog, C::filter1)->value(), 10);
    EXPECT_EQ(model.pointInterval(), 4000);

    // An odd ratio typed without pulses is brought back to even in the field itself.
    auto* times = widget<QSpinBox>(dialog, C::Times);
    editorOf(times)->selectAll();
    QTest::keyClicks(editorOf(times), QStringLiteral("5"));
    EXPECT_EQ(times->value(), 4);
    EXPECT_EQ(widget<QSpinBox>(dialog, C::Times1)->value(), 2);
    // The corrected ratio is the one that counts: 2000 x 4 = 8000, not 2000 x 5.
    EXPECT_EQ(ad->value(), 8000);
}

TEST(OptionDialog, SpeedButtonsAndBoxesDriveTheModel) {
    TOptionModel model;
    model.resetForTechnique();
    TOptionDlg dialog(model);
    auto* sb1 = widget<QToolButton>(dialog, C::SB1);
    auto* sb2 = widget<QToolButton>(dialog, C::SB2);
    EXPECT_TRUE(sb1->isChecked());
    EXPECT_EQ(sb1->text(), QStringLiteral("X"));
    EXPECT_EQ(sb2->text(), QStringLiteral("="));
    auto* pulse = widget<QCheckBox>(dialog, C::CPmode);
    EXPECT_FALSE(pulse->isEnabled());

    // The two buttons exclude each other and choose which interval is entered; the other becomes
    // derived and its field is disabled.
    sb2->click();
    EXPECT_FALSE(model.sb1Down());
    EXPECT_TRUE(sb2->isChecked());
    EXPECT_FALSE(sb1->isChecked());
    EXPECT_EQ(sb2->text(), QStringLiteral("X"));
    EXPECT_EQ(sb1->text(), QStringLiteral("="));
    EXPECT_TRUE(widget<QSpinBox>(dialog, C::ADinterval)->isEnabled());
    EXPECT_FALSE(dialog.control(C::DAinterval)->isEnabled());
    // Must hold before going on, since a click on a disabled box does nothing.
    ASSERT_TRUE(pulse->isEnabled());

    pulse->click();
    EXPECT_TRUE(model.checked(C::CPmode));
    // With pulses the ratio is made up from the counts of the two stages, so the single ratio
    // field is closed.
    EXPECT_TRUE(dialog.control(C::Times1)->isEnabled());
    EXPECT_FALSE(dialog.control(C::Times)->isEnabled());
    widget<QCheckBox>(dialog, C::cSeldata)->click();
    EXPECT_TRUE(dialog.control(C::VData1)->isEnabled());

    widget<QComboBox>(dialog, C::ADmin)->setCurrentIndex(0);
    EXPECT_EQ(model.adcLimit(), 50);

    // Back to the DAC interval: pulse mode is taken away in the window as in the model.
    sb1->click();
    EXPECT_TRUE(model.sb1Down());
    EXPECT_FALSE(pulse->isChecked());
    EXPECT_FALSE(pulse->isEnabled());
}

TEST(OptionDialog, ChangesFromCodeAppearInTheWidgets) {
    TOptionModel model;
    TOptionDlg dialog(model);
    // Here the reset comes after the dialog is built, so the values can reach the widgets only
    // through the change callback.
    model.resetForTechnique();
    EXPECT_EQ(widget<TSpinEditExt>(dialog, C::DAinterval)->value(), 1000);
    EXPECT_EQ(widget<QSpinBox>(dialog, C::ADinterval)->value(), 2000);

    // The order matters: pulse mode is open only once the ADC interval is the one entered.
    model.press(C::SB2);
    model.setChecked(C::CPmode, true);
    model.set(C::Times1, 3);
    EXPECT_TRUE(widget<QToolButton>(dialog, C::SB2)->isChecked());
    // Three for the first stage and one for the second make 4. The ADC interval stays at 2000, so
    // the DAC interval becomes 2000 x 4 = 8000 and its first stage 2000 x 3 = 6000.
    EXPECT_EQ(widget<QSpinBox>(dialog, C::Times)->value(), 4);
    EXPECT_EQ(widget<TSpinEditExt>(dialog, C::DAinterval)->value(), 8000);
    EXPECT_EQ(widget<TSpinEditExt>(dialog, C::DAinterval1)->value(), 6000);
    // The window follows the sampling window's new upper end.
    EXPECT_EQ(widget<QSpinBox>(dialog, C::VData1)->maximum(), 3);

    model.set(C::Step, 1000);
    model.setScanrateText("200");
    model.set(C::Filter, 0);
    EXPECT_EQ(widget<TSpinEditExt>(dialog, C::Step)->value(), 1000);
    EXPECT_EQ(widget<QLineEdit>(dialog, C::Scanrate)->text(), QStringLiteral("200"));
    EXPECT_EQ(widget<QComboBox>(dialog, C::Filter)->currentIndex(), 0);
    EXPECT_EQ(widget<QSpinBox>(dialog, C::filter1)->value(), 1000);

    // A field whose limits meet is unbounded in the window too.
    model.set(C::Times1, 1);
    // A plain spin box with equal limits would be stuck on one value, so the unbounded case has to
    // appear as the widest range of an int.
    EXPECT_EQ(widget<QSpinBox>(dialog, C::VData1)->maximum(), std::numeric_limits<int>::max());
}

TEST(OptionDialog, ClosingTheWindowLeavesTheModelOnItsOwn) {
    TOptionModel model;
    {
        TOptionDlg dialog(model);
        EXPECT_TRUE(static_cast<bool>(model.onControlChanged));
    }
    // A callback left behind would reach into destroyed widgets at the next change.
    EXPECT_FALSE(static_cast<bool>(model.onControlChanged));
    model.set(C::DAinterval, 3000);  // no window to reach
    // The cascade belongs to the model and still runs: 3000 x 2 = 6000.
    EXPECT_EQ(model.value(C::ADinterval), 6000);
}

TEST(SpinEditExt, ParsesClampsAndSteps) {
    TSpinEditExt edit;
    QSignalSpy changed(&edit, &TSpinEditExt::valueChanged);
    EXPECT_EQ(edit.value(), 0);

    // Unbounded: equal limits.
    const struct {
        std::int64_t minimum, maximum, written, read;
    } writes[] = {
        {0, 0, 250000000000000, 250000000000000},
        {0, 0, -42, -42},
        {5, 5, 1, 1},
        {10, 100, 5, 10},
        {10, 100, 1000, 100},
        {10, 100, 55, 55},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& w : writes) {
        edit.setRange(w.minimum, w.maximum);
        edit.setValue(w.written);
        EXPECT_EQ(edit.value(), w.read) << w.written << " in " << w.minimum << ".." << w.maximum;
        EXPECT_EQ(editorOf(&edit)->text(), QString::number(static_cast<qlonglong>(w.read)));
    }
    // Only a changed text is a change.
    changed.clear();
    edit.setRange(0, 0);
    edit.setValue(7);
    edit.setValue(7);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<std::int64_t>(), 7);

    // A text that is not a number reads as the minimum.
    edit.setRange(-3, 50);
    const struct {
        const char* text;
        std::int64_t read;
    } reads[] = {
        {"", -3}, {"-", -3}, {"abc", -3}, {"12", 12}, {"-7", -7}, {"+9", 9}, {"99999999999999999999", -3}};
    for (const auto& r : reads) {
        // Setting the text from code bypasses the key filter, so the parser also meets texts that
        // could not be typed.
        editorOf(&edit)->setText(QString::fromLatin1(r.text));
        EXPECT_EQ(edit.value(), r.read) << '"' << r.text << '"';
    }

    edit.setValue(45);
    edit.setIncrement(4);
    edit.stepBy(1);
    EXPECT_EQ(edit.value(), 49);
    edit.stepBy(1);
    EXPECT_EQ(edit.value(), 50);
    // Twenty steps of 4 down from 50 would be -30, which is held at the minimum -3.
    edit.stepBy(-20);
    EXPECT_EQ(edit.value(), -3);
    edit.setRange(0, 0);
    edit.setValue(std::numeric_limits<std::int64_t>::max() - 1);
    // Three steps of 4 would pass the largest 64-bit value even though the field is unbounded; the
    // sum must stop there and not wrap to a negative number.
    edit.stepBy(3);
    EXPECT_EQ(edit.value(), std::numeric_limits<std::int64_t>::max());
}

TEST(SpinEditExt, KeyboardTakesSignAndDigitsOnly) {
    TSpinEditExt edit;
    editorOf(&edit)->clear();
    QTest::keyClicks(editorOf(&edit), QStringLiteral("-12a3.5"));
    EXPECT_EQ(editorOf(&edit)->text(), QStringLiteral("-1235"));
    EXPECT_EQ(edit.value(), -1235);
    editorOf(&edit)->clear();
    // A minus sign is taken only at the front, so the one after the 1 is dropped.
    QTest::keyClicks(editorOf(&edit), QStringLiteral("1-2"));
    EXPECT_EQ(editorOf(&edit)->text(), QStringLiteral("12"));
}

}  // namespace
}  // namespace halvex
