/*
 * Shows the advanced options as a dialog that keeps no option values of its own: they live in the
 * model. Building creates one widget per control and registers it under its id. A user's change
 * goes straight to the model, which calls back with the id of a changed control, and the matching
 * widget is then refreshed with its enabled state, limits and value. A flag held during each
 * refresh stops the widgets' own signals from going round that loop again. Fields that need 64
 * bits use a spin box whose text is its only store.
 */
#include "engine/option_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <limits>

namespace halvex {
namespace {

using C = OptionControl;

// Indexed by the numeric value of OptionControl, so the order here must follow the enumeration.
// The strings become the widgets' object names, and a shifted entry would silently name the wrong
// widget.
constexpr std::array<const char*, kOptionControlCount> kControlNames = {
    "DAinterval", "DAinterval1", "DAinterval2", "ADinterval", "ADinterval1", "ADinterval2", "Times",
    "Times1",     "Times2",      "Step",        "Step1",      "Step2",       "VData1",      "VData2",
    "filter1",    "CPmode",      "cSeldata",    "Cdata1",     "Cdata2",      "Csubdata",    "Autorange",
    "CheckBox1",  "Caccdata",    "Filter",      "ADmin",      "SB1",         "SB2",         "Scanrate",
};

constexpr std::size_t indexOf(OptionControl id) { return static_cast<std::size_t>(id); }

// Saturates instead of wrapping: 2500000000000 becomes 2147483647, the largest int.
int toInt(std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Computes value + steps x increment, stopping at the 64-bit limits. On overflow the signs of the
// two factors give the direction: steps -1 with increment 10 differ in sign, so the result is the
// minimum; equal signs give the maximum.
std::int64_t saturatingStep(std::int64_t value, std::int64_t steps, std::int64_t increment) {
    std::int64_t delta = 0;
    std::int64_t result = 0;
    if (__builtin_mul_overflow(steps, increment, &delta) || __builtin_add_overflow(value, delta, &result))
        return (steps < 0) != (increment < 0) ? std::numeric_limits<std::int64_t>::min()
                                              : std::numeric_limits<std::int64_t>::max();
    return result;
}

}  // namespace

// --- TSpinEditExt ---------------------------------------------------------------------------------------

TSpinEditExt::TSpinEditExt(QWidget* parent) : QAbstractSpinBox(parent) {
    // Set before the connection below, so the initial text emits no valueChanged.
    lineEdit()->setText(QStringLiteral("0"));
    // The value lives in the text, so every text change is a value change.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { Q_EMIT valueChanged(value()); });
}

// Parses the text on every call. An empty field or a lone sign does not parse and reads as the
// minimum. A typed number is returned as it stands, because the limits are applied in setValue and
// not here.
std::int64_t TSpinEditExt::value() const {
    bool ok = false;
    const qlonglong parsed = lineEdit()->text().toLongLong(&ok);
    return ok ? static_cast<std::int64_t>(parsed) : minimum_;
}

void TSpinEditExt::setValue(std::int64_t value) {
    // Equal limits stand for no limits at all, so 0 and 0 let any value through instead of forcing
    // it to 0.
    if (minimum_ != maximum_) value = std::clamp(value, minimum_, maximum_);
    const QString text = QString::number(static_cast<qlonglong>(value));
    // Setting the same text again would still move the cursor and drop the selection.
    if (text != lineEdit()->text()) lineEdit()->setText(text);
}

void TSpinEditExt::setRange(std::int64_t minimum, std::int64_t maximum) {
    minimum_ = minimum;
    // A maximum below the minimum is raised to it, since std::clamp in setValue must not get
    // reversed bounds. The text is left alone, so a caller that wants the value inside the new
    // range sets it afterwards.
    maximum_ = std::max(minimum, maximum);
}

void TSpinEditExt::stepBy(int steps) {
    // An unparsable text steps from the minimum, because value() reads it so; setValue then
    // applies the limits to the result.
    setValue(saturatingStep(value(), steps, increment_));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEditExt::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    // Without limits both directions stay open. With limits 0 and 5, a value of 5 can only step
    // down and a value of 0 only up.
    if (minimum_ == maximum_) return StepUpEnabled | StepDownEnabled;
    StepEnabled steps = StepNone;
    const std::int64_t current = value();
    if (current < maximum_) steps |= StepUpEnabled;
    if (current > minimum_) steps |= StepDownEnabled;
    return steps;
}

// Checks the form of the text, not the limits. A lone sign is Intermediate so that a signed number
// can be typed character by character.
QValidator::State TSpinEditExt::validate(QString& input, int& /*pos*/) const {
    if (input.isEmpty() || input == QLatin1String("-") || input == QLatin1String("+"))
        return QValidator::Intermediate;
    // A sign counts only in front. The digit loop also refuses surrounding spaces, which
    // toLongLong would ignore.
    const qsizetype start = input.front() == u'-' || input.front() == u'+' ? 1 : 0;
    for (qsizetype i = start; i < input.size(); ++i) {
        if (input.at(i) < u'0' || input.at(i) > u'9') return QValidator::Invalid;
    }
    // Digits beyond the 64-bit range would read back as the minimum: refuse them as they are typed.
    bool ok = false;
    input.toLongLong(&ok);
    return ok ? QValidator::Acceptable : QValidator::Invalid;
}

// --- TOptionDlg -----------------------------------------------------------------------------------------

TOptionDlg::TOptionDlg(TOptionModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    // The order matters: the widgets must exist before they are filled, and the callback is set
    // last, so the model cannot call into a dialog that is still being built.
    setWindowTitle(QStringLiteral("Advanced Options "));
    build();
    showAllControls();
    model_.onControlChanged = [this](OptionControl id) { showControl(id); };
}

// The callback captures this dialog, and the model is only referenced here, so a later change in
// it must not reach a destroyed object.
TOptionDlg::~TOptionDlg() { model_.onControlChanged = nullptr; }

QWidget* TOptionDlg::control(OptionControl id) const { return widgets_[indexOf(id)]; }

// The local factories each create one kind of field, register it through name and connect its
// changes to the model. They set neither value nor limits; showControl supplies those from the
// model, finding the widget by its id.
void TOptionDlg::build() {
    const auto name = [this](QWidget* widget, OptionControl id) {
        widget->setObjectName(QString::fromLatin1(kControlNames[indexOf(id)]));
        widgets_[indexOf(id)] = widget;
    };
    // Room for the longest interval a field holds (250 s in us, or a product of it), so the columns of
    // the interval grid line up whatever they show.
    const int fieldWidth = fontMetrics().horizontalAdvance(QStringLiteral("-2500000000000")) + 32;

    const auto wide = [&](OptionControl id) {
        auto* edit = new TSpinEditExt(this);
        edit->setAlignment(Qt::AlignRight);
        edit->setMinimumWidth(fieldWidth);
        name(edit, id);
        // This fires on each change of the text, not at the end of an edit: typing 250 into an
        // empty field passes 2, 25 and 250 to the model, provided the model leaves the text alone
        // in between.
        connect(edit, &TSpinEditExt::valueChanged, this, [this, id](std::int64_t value) {
            if (!showing_) model_.set(id, value);
        });
        return edit;
    };
    const auto spin = [&](OptionControl id) {
        auto* box = new QSpinBox(this);
        box->setAlignment(Qt::AlignRight);
        box->setMinimumWidth(fieldWidth);
        name(box, id);
        connect(box, &QSpinBox::valueChanged, this, [this, id](int value) {
            if (!showing_) model_.set(id, value);
        });
        return box;
    };
    const auto check = [&](OptionControl id, const char* caption) {
        auto* box = new QCheckBox(QString::fromLatin1(caption), this);
        name(box, id);
        // toggled also fires when showControl sets the box, so the flag is what tells a user's
        // click from a refresh.
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (!showing_) model_.setChecked(id, on);
        });
        return box;
    };
    const auto choice = [&](OptionControl id, const auto& items) {
        auto* box = new QComboBox(this);
        // The items go in before the connection: adding the first one moves the index from -1 to
        // 0, which would otherwise be written to the model as a choice.
        for (const char* item : items) box->addItem(QString::fromLatin1(item));
        name(box, id);
        connect(box, &QComboBox::currentIndexChanged, this, [this, id](int index) {
            if (!showing_) model_.set(id, index);
        });
        return box;
    };
    const auto caption = [this](const char* text, QWidget* buddy, Qt::Alignment alignment = Qt::AlignLeft) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setBuddy(buddy);
        label->setAlignment(alignment | Qt::AlignVCenter);
        return label;
    };

    // The interval row reads as an equation between the DAC step interval, the ratio and the ADC sample
    // interval; the pressed button is the "X" of whichever side is chosen, the other the "=".
    auto* daInterval = wide(C::DAinterval);
    auto* times = spin(C::Times);
    // Only the arrows move by 2; an odd number can still be typed and is passed on to the model.
    times->setSingleStep(2);
    auto* adInterval = spin(C::ADinterval);
    auto* step = wide(C::Step);
    auto* speedButtons = new QButtonGroup(this);
    speedButtons->setExclusive(true);
    const auto speedButton = [&](OptionControl id) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setFixedSize(26, 26);
        name(button, id);
        speedButtons->addButton(button);
        // clicked comes from the user and not from setChecked. It also comes when the button is
        // already down, so the model must expect a repeated press.
        connect(button, &QToolButton::clicked, this, [this, id] {
            if (!showing_) model_.press(id);
        });
        return button;
    };
    auto* sb1 = speedButton(C::SB1);
    auto* sb2 = speedButton(C::SB2);

    auto* pulse = check(C::CPmode, "Pulse mode");
    auto* da1 = wide(C::DAinterval1);
    auto* da2 = wide(C::DAinterval2);
    auto* times1 = spin(C::Times1);
    auto* times2 = spin(C::Times2);
    auto* ad1 = spin(C::ADinterval1);
    auto* ad2 = spin(C::ADinterval2);
    auto* step1 = wide(C::Step1);
    auto* step2 = wide(C::Step2);
    // The steps follow from the sweep of the technique; they are shown, never typed.
    for (TSpinEditExt* field : {step, step1, step2}) {
        // Read-only also makes stepEnabled return StepNone, so the arrow keys and the wheel cannot
        // change the number either. showControl can still set it.
        field->setReadOnly(true);
        field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    }
    auto* scanrate = new QLineEdit(this);
    scanrate->setReadOnly(true);
    scanrate->setAlignment(Qt::AlignRight);
    scanrate->setMinimumWidth(fieldWidth);
    name(scanrate, C::Scanrate);
    // Computed read-outs sit on the window colour, so they do not invite typing like the fields beside.
    for (QWidget* readOut : std::initializer_list<QWidget*>{step, step1, step2, scanrate}) {
        QPalette palette = readOut->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        readOut->setPalette(palette);
    }

    auto* intervals = new QGroupBox(QStringLiteral("Intervals"), this);
    // Column 0 holds the row names and columns 2 and 4 the speed buttons. The "1st" and "2nd" rows
    // leave 2 and 4 empty, which keeps their fields under the headings of row 0.
    auto* grid = new QGridLayout(intervals);
    grid->addWidget(caption("DAC Interval(us)", daInterval), 0, 1);
    grid->addWidget(caption("Times", times), 0, 3);
    grid->addWidget(caption("ADC Interval(us)", adInterval), 0, 5);
    grid->addWidget(caption("DAC Step(uV)", step), 0, 6);
    grid->addWidget(daInterval, 1, 1);
    grid->addWidget(sb1, 1, 2, Qt::AlignCenter);
    grid->addWidget(times, 1, 3);
    grid->addWidget(sb2, 1, 4, Qt::AlignCenter);
    grid->addWidget(adInterval, 1, 5);
    grid->addWidget(step, 1, 6);
    grid->addWidget(pulse, 2, 1, 1, 6);
    grid->addWidget(caption("1st", times1), 3, 0);
    grid->addWidget(da1, 3, 1);
    grid->addWidget(times1, 3, 3);
    grid->addWidget(ad1, 3, 5);
    grid->addWidget(step1, 3, 6);
    grid->addWidget(caption("2nd", times2), 4, 0);
    grid->addWidget(da2, 4, 1);
    grid->addWidget(times2, 4, 3);
    grid->addWidget(ad2, 4, 5);
    grid->addWidget(step2, 4, 6);
    grid->addWidget(caption("Scanrate(mV/s)", scanrate, Qt::AlignRight), 5, 3, 1, 3);
    grid->addWidget(scanrate, 5, 6);
    grid->setRowMinimumHeight(2, 28);

    // Where in each pulse half the refined current is taken.
    auto* refine = check(C::cSeldata, "Refine Data");
    auto* first = check(C::Cdata1, "Aquire first at NO.");
    auto* second = check(C::Cdata2, "Aquire 2nd at NO.");
    auto* vdata1 = spin(C::VData1);
    auto* vdata2 = spin(C::VData2);
    auto* differential = check(C::Csubdata, "Differential");
    auto* windows = new QGroupBox(QStringLiteral("Sampling windows"), this);
    // No check box is wired to the number field beside it. Whether a field can be used comes from
    // model_.enabled when showControl refreshes it, so such a dependency belongs in the model.
    auto* windowGrid = new QGridLayout(windows);
    windowGrid->addWidget(refine, 0, 0, 1, 2);
    windowGrid->addWidget(first, 1, 0);
    windowGrid->addWidget(vdata1, 1, 1);
    windowGrid->addWidget(second, 2, 0);
    windowGrid->addWidget(vdata2, 2, 1);
    windowGrid->addWidget(differential, 3, 0, 1, 2);
    windowGrid->setRowStretch(4, 1);

    auto* filterTime = choice(C::Filter, kFilterItems);
    auto* depth = spin(C::filter1);
    auto* filter = new QGroupBox(QStringLiteral("Filter"), this);
    auto* filterGrid = new QGridLayout(filter);
    filterGrid->addWidget(caption("Time", filterTime), 0, 0);
    filterGrid->addWidget(filterTime, 0, 1);
    filterGrid->addWidget(caption("Depth", depth), 1, 0);
    filterGrid->addWidget(depth, 1, 1);
    filterGrid->setRowStretch(2, 1);

    auto* adcLimit = choice(C::ADmin, kAdminItems);
    auto* acquisition = new QGroupBox(QStringLiteral("Acquisition"), this);
    auto* acquisitionGrid = new QGridLayout(acquisition);
    acquisitionGrid->addWidget(caption("ADC Limit(us)", adcLimit), 0, 0);
    acquisitionGrid->addWidget(adcLimit, 0, 1);
    // These boxes need no local variable: the factory has registered them, and showControl finds
    // them by id.
    acquisitionGrid->addWidget(check(C::Autorange, "Autorange"), 1, 0, 1, 2);
    acquisitionGrid->addWidget(check(C::CheckBox1, "IR Compensation"), 2, 0, 1, 2);
    acquisitionGrid->addWidget(check(C::Caccdata, "Accumulate"), 3, 0, 1, 2);
    acquisitionGrid->setRowStretch(4, 1);

    auto* okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("OKBtn"));
    okButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("CancelBtn"));
    // Both buttons only close the dialog with a result. The edits went to the model as they were
    // made, so neither button collects or restores a field.
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* lower = new QHBoxLayout;
    lower->addWidget(windows);
    lower->addWidget(filter);
    lower->addWidget(acquisition);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    // Given the dialog as parent, this becomes its top-level layout, and it takes ownership of the
    // two rows added to it below.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intervals);
    layout->addLayout(lower);
    layout->addLayout(buttons);
    // A dialog border: the window keeps the size its contents ask for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TOptionDlg::showAllControls() {
    // Relies on the ids running from 0 to kOptionControlCount - 1 without gaps.
    for (int id = 0; id < kOptionControlCount; ++id) showControl(static_cast<OptionControl>(id));
}

// Brings one widget in line with the model, choosing the branch by its actual class. The guard
// puts back the previous flag instead of plain false, so a nested refresh does not end the
// protection of the outer one.
void TOptionDlg::showControl(OptionControl id) {
    QWidget* widget = control(id);
    if (!widget) return;
    // The widgets' own change signals fire while they follow the model; they must not write back.
    const QScopedValueRollback<bool> guard(showing_, true);
    widget->setEnabled(model_.enabled(id));
    const std::int64_t value = model_.value(id);

    if (auto* edit = qobject_cast<TSpinEditExt*>(widget)) {
        // Limits first, because setValue clamps to them: if a field goes from 0..100 to 0..1000
        // with the value 500, the old limits would cut it to 100.
        edit->setRange(model_.minimum(id), model_.maximum(id));
        // A text that already reads as the value stays as typed (a lone "-" reads as the minimum).
        if (edit->value() != value) edit->setValue(value);
    } else if (auto* box = qobject_cast<QSpinBox*>(widget)) {
        // Equal limits mean an unbounded field, as far as an int field goes.
        if (model_.minimum(id) == model_.maximum(id))
            box->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        else
            box->setRange(toInt(model_.minimum(id)), toInt(model_.maximum(id)));
        // setRange may already have moved the old number into the new limits, so the comparison
        // uses what the box holds now. The model keeps its full value even where the box shows a
        // saturated one.
        if (box->value() != toInt(value)) box->setValue(toInt(value));
    } else if (auto* button = qobject_cast<QToolButton*>(widget)) {
        // The group keeps one button down: press the one the model has down, and caption both.
        const OptionControl other = id == C::SB1 ? C::SB2 : C::SB1;
        // Either id refreshes the pair. A value of 0 for SB1 means SB2 is down; checking SB2
        // releases SB1 through the exclusive group, which would ignore an attempt to uncheck the
        // pressed button directly.
        auto* otherButton = qobject_cast<QToolButton*>(control(other));
        (value != 0 ? button : otherButton)->setChecked(true);
        button->setText(QString::fromLatin1(model_.speedButtonCaption(id)));
        otherButton->setText(QString::fromLatin1(model_.speedButtonCaption(other)));
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->setChecked(value != 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // The value is the position in the item list, matching what the combo box sends back on a
        // change.
        combo->setCurrentIndex(toInt(value));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // The only branch that ignores the numeric value: the model supplies this read-out as
        // finished text.
        line->setText(QString::fromStdString(model_.scanrateText()));
    }
}

}  // namespace halvex
