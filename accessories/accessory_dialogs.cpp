/*
 * Builds the accessory set-up windows and ties their buttons and timers to the sequences that
 * drive the instrument. A timed dialog copies its widgets into the sequence's fields on a
 * Start/Stop click and again on each Timer1 tick, calls start, stop or tick, then redraws from the
 * sequence's state. That redraw also starts or stops Timer1 and sets the button caption, and the
 * next click is judged by the caption, so the three must stay in step. The channel window has no
 * timer: it gathers eight frames and hands out their settings as one value.
 */
#include "accessories/accessory_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

namespace halvex {
namespace {

const char* const kAutoHint = "when checked, output hi-voltage when cell on";

QLineEdit* edit(QWidget* parent, const char* name, const char* text, bool readOnly = false) {
    auto* e = new QLineEdit(QString::fromLatin1(text), parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(readOnly);
    e->setFixedWidth(64);
    return e;
}

QCheckBox* check(QWidget* parent, const char* name, const char* caption, bool ticked) {
    auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setChecked(ticked);
    return c;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter typed in a number
    // field could press Start. Turning it off means a sequence starts only from a deliberate
    // press.
    b->setAutoDefault(false);
    return b;
}

QLabel* label(QWidget* parent, const char* text) { return new QLabel(QString::fromLatin1(text), parent); }

// One row of a timed dialog: value, time, passed (and a box).
void row(QGridLayout* grid, int r, const char* valueCaption, QLineEdit* value, QLineEdit* time,
         QLineEdit* passed, QWidget* extra = nullptr) {
    // The grid must already be installed on its dialog, because the labels take their parent from
    // it. Columns 0 to 6 are used, which is why the button rows further down span seven.
    QWidget* parent = grid->parentWidget();
    grid->addWidget(label(parent, valueCaption), r, 0);
    grid->addWidget(value, r, 1);
    grid->addWidget(label(parent, "Time(s)"), r, 2);
    grid->addWidget(time, r, 3);
    grid->addWidget(label(parent, "Passed(s)"), r, 4);
    grid->addWidget(passed, r, 5);
    if (extra) grid->addWidget(extra, r, 6);
}

QString number(int value) { return QString::number(value); }

}  // namespace

// --- TAccessoryDlg ------------------------------------------------------------------------------------

TAccessoryDlg::TAccessoryDlg(QWidget* parent) : QDialog(parent) {
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(1000);
    // The sequence's seconds add up to its times: the timer keeps its schedule, not its last firing.
    Timer1.setTimerType(Qt::PreciseTimer);
}

// An interval of zero would make the timer fire on every pass of the event loop, so one
// millisecond is the least. The sequences count ticks and not clock time, so a shorter second
// speeds up all their times alike.
void TAccessoryDlg::setSecondMs(int milliseconds) { Timer1.setInterval(std::max(1, milliseconds)); }

void TAccessoryDlg::placeBeside(const QRect& windowFrame) {
    // The size has to be settled before the width is used for the position.
    adjustSize();
    // The frame's width counts the window borders; the size hint stands in while there is no
    // usable frame width. With the technique window's left edge at 500 and a width of 300, the
    // dialog goes to x = 200.
    const int width = frameGeometry().width() > 0 ? frameGeometry().width() : sizeHint().width();
    move(windowFrame.left() - width, windowFrame.top());
}

// Called after every click and tick, so it must be harmless to repeat. Its caption is what the
// click handlers compare with "Start", so changing the wording here means changing it there too.
void TAccessoryDlg::showRunning(QPushButton& startStop, bool running) {
    startStop.setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // Starting a QTimer that already runs begins its interval afresh. Since this is also reached
    // from inside a tick, the check keeps the running schedule undisturbed.
    if (running && !Timer1.isActive()) Timer1.start();
    if (!running) Timer1.stop();
}

void TAccessoryDlg::centreOnScreen() {
    adjustSize();
    // Without a primary screen the dialog stays where the window system puts it. The available
    // geometry leaves out task bars and docks.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
    }
}

// --- THVsetup -----------------------------------------------------------------------------------------

THVsetup::THVsetup(AccessoryLinks links, QWidget* parent)
    : TAccessoryDlg(parent), sequence_(std::move(links)) {
    setObjectName(QStringLiteral("HVsetup"));
    setWindowTitle(QStringLiteral("Hi Voltage Setup"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* grid = new QGridLayout(this);
    // The numbers are kept as text and converted only when the sequence needs them, so a field may
    // hold anything while it is being edited.
    HV1 = edit(this, "HV1", "600");
    HV2 = edit(this, "HV2", "600");
    Time1 = edit(this, "Time1", "10");
    Time2 = edit(this, "Time2", "200");
    Passedtime1 = edit(this, "Passedtime1", "0", true);
    Passedtime2 = edit(this, "Passedtime2", "0", true);
    auto1 = check(this, "auto1", "Auto", true);
    auto1->setToolTip(QString::fromLatin1(kAutoHint));
    Auto2 = check(this, "Auto2", "Auto", true);
    HV1B = edit(this, "HV1B", "500");
    HV2B = edit(this, "HV2B", "500");
    CheckBox1 = check(this, "CheckBox1", "CheckBox1", false);
    row(grid, 0, "HV1(V)-Sample", HV1, Time1, Passedtime1, auto1);
    row(grid, 1, "HV2(V)-Separate", HV2, Time2, Passedtime2, Auto2);
    grid->addWidget(label(this, "HV1(V)-Balance"), 2, 0);
    grid->addWidget(HV1B, 2, 1);
    grid->addWidget(label(this, "HV2(V)-Balance"), 2, 2);
    grid->addWidget(HV2B, 2, 3);
    grid->addWidget(CheckBox1, 2, 4, 1, 2);
    OKBtn = button(this, "OKBtn", "Start");
    CancelBtn = button(this, "CancelBtn", "Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 3, 0, 1, 7);
    connect(OKBtn, &QPushButton::clicked, this, &THVsetup::OKBtnClick);
    // Cancel only hides the window. Timer1 and the sequence carry on, so a high voltage that is
    // already running goes through its phases to the end unless Stop is pressed.
    connect(CancelBtn, &QPushButton::clicked, this, &QWidget::hide);
    connect(CheckBox1, &QCheckBox::clicked, this, &THVsetup::CheckBox1Click);
    // Timer1 is not started here; showRunning does that once the sequence reports that it runs.
    connect(&Timer1, &QTimer::timeout, this, &THVsetup::Timer1Timer);
    centreOnScreen();
}

// The order follows the members of the fields structure: both voltages, then both times. All four
// are text, so a swapped pair would still compile and would send a time out as a voltage.
void THVsetup::readFields() { sequence_.fields = {HV1->text(), HV2->text(), Time1->text(), Time2->text()}; }

void THVsetup::show_() {
    // The counters survive a stop and are cleared by the next start, so the last run's seconds
    // stay readable in between.
    Passedtime1->setText(number(sequence_.passed1));
    Passedtime2->setText(number(sequence_.passed2));
    showRunning(*OKBtn, sequence_.running());
}

void THVsetup::OKBtnClick() {
    readFields();
    // The caption, not the sequence, decides what the click means. If start refuses because HV1 is
    // not an integer, the sequence is not running, and the redraw leaves "Start" in place for
    // another try.
    if (OKBtn->text() == QStringLiteral("Start"))
        sequence_.start();
    else
        sequence_.stop();
    show_();
}

void THVsetup::Timer1Timer() {
    // Reading again on every tick lets edits made during a run count. HV2, for instance, is used
    // only when the first phase ends, so it can still be changed until then, and a longer time
    // extends the current phase.
    readFields();
    sequence_.tick();
    show_();
}

// Switches the path at once, whether or not a sequence is running; the sequence sends the same two
// commands itself when it changes phase.
void THVsetup::CheckBox1Click() { sequence_.setSwitch(CheckBox1->isChecked()); }

bool THVsetup::autoOn() const { return auto1->isChecked(); }

std::optional<int> THVsetup::separateVolts() const {
    // Reads the widget directly and not the sequence's copy, which is refreshed only on clicks and
    // ticks.
    return readIntegerField(HV2->text(), QStringLiteral("HV2(V)-Separate"));
}

// --- TSamplingdlg -------------------------------------------------------------------------------------

TSamplingdlg::TSamplingdlg(AccessoryLinks links, QWidget* parent)
    : TAccessoryDlg(parent), sequence_(std::move(links)) {
    setObjectName(QStringLiteral("Samplingdlg"));
    setWindowTitle(QStringLiteral("Microfluidic"));
    auto* grid = new QGridLayout(this);
    HV1 = edit(this, "HV1", "600");
    Time1 = edit(this, "Time1", "5");
    Passedtime1 = edit(this, "Passedtime1", "0", true);
    HV2 = edit(this, "HV2", "600");
    Time2 = edit(this, "Time2", "200");
    Passedtime2 = edit(this, "Passedtime2", "0", true);
    // The total number of sample and separate passes, the first one included: 3 means three
    // passes, not one and three repeats.
    Repeattimes = edit(this, "Repeattimes", "3");
    Passing = edit(this, "Passing", "0", true);
    row(grid, 0, "HV1(V)-Sample", HV1, Time1, Passedtime1);
    row(grid, 1, "HV2(V)-Separate", HV2, Time2, Passedtime2);
    grid->addWidget(label(this, "Repeat Times"), 2, 0);
    grid->addWidget(Repeattimes, 2, 1);
    grid->addWidget(label(this, "Passing"), 2, 2);
    grid->addWidget(Passing, 2, 3);
    OKBtn = button(this, "OKBtn", "Start");
    grid->addWidget(OKBtn, 2, 5);
    connect(OKBtn, &QPushButton::clicked, this, &TSamplingdlg::OKBtnClick);
    connect(&Timer1, &QTimer::timeout, this, &TSamplingdlg::Timer1Timer);
    centreOnScreen();
}

// Same order rule as in the high-voltage dialog, with the repeat count as the last member.
void TSamplingdlg::readFields() {
    sequence_.fields = {HV1->text(), HV2->text(), Time1->text(), Time2->text(), Repeattimes->text()};
}

void TSamplingdlg::show_() {
    Passedtime1->setText(number(sequence_.passed1));
    Passedtime2->setText(number(sequence_.passed2));
    // Shows the pass under way, counted from 1. It goes back to 0 when the sequence stops, unlike
    // the passed seconds, which stay.
    Passing->setText(number(sequence_.passing));
    showRunning(*OKBtn, sequence_.running());
}

void TSamplingdlg::OKBtnClick() {
    // Only HV1 is converted when the sequence starts. A wrong entry in the other fields is
    // reported on the tick that first needs it.
    readFields();
    if (OKBtn->text() == QStringLiteral("Start"))
        sequence_.start();
    else
        sequence_.stop();
    show_();
}

void TSamplingdlg::Timer1Timer() {
    readFields();
    // The tick that completes the last pass stops the sequence itself; the redraw after it then
    // stops Timer1 and turns the button back to "Start".
    sequence_.tick();
    show_();
}

// --- TRDEsetup ----------------------------------------------------------------------------------------

TRDEsetup::TRDEsetup(AccessoryLinks links, QWidget* parent)
    : TAccessoryDlg(parent), sequence_(std::move(links)) {
    setObjectName(QStringLiteral("RDEsetup"));
    setWindowTitle(QStringLiteral("RDE Setup"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* grid = new QGridLayout(this);
    RDE1 = edit(this, "RDE1", "2000");
    Time1 = edit(this, "Time1", "10");
    Passedtime1 = edit(this, "Passedtime1", "0", true);
    auto1 = check(this, "auto1", "Auto", true);
    auto1->setToolTip(QString::fromLatin1(kAutoHint));
    // The second electrode's controls are there but not in use.
    RDE2 = edit(this, "RDE2", "2000");
    Time2 = edit(this, "Time2", "600");
    Passedtime2 = edit(this, "Passedtime2", "0", true);
    auto2 = check(this, "auto2", "Auto", true);
    row(grid, 0, "RDE1 Speed(rpm)", RDE1, Time1, Passedtime1, auto1);
    row(grid, 1, "RDE2 Speed(rpm)", RDE2, Time2, Passedtime2, auto2);
    // Disabled widgets take no input, and the sequence is given only the first electrode's speed
    // and time.
    for (QWidget* w : std::initializer_list<QWidget*>{RDE2, Time2, Passedtime2, auto2}) w->setEnabled(false);
    OKBtn = button(this, "OKBtn", "Start");
    CancelBtn = button(this, "CancelBtn", "Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 2, 0, 1, 7);
    connect(OKBtn, &QPushButton::clicked, this, &TRDEsetup::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QWidget::hide);
    connect(RDE1, &QLineEdit::textChanged, this, &TRDEsetup::RDE1Change);
    connect(&Timer1, &QTimer::timeout, this, &TRDEsetup::Timer1Timer);
    // The default "2000" was set before the signal was connected, so the level is worked out once
    // by hand. Otherwise rdeLevel() would not match the field until the first edit or start.
    RDE1Change();
    centreOnScreen();
}

// Runs on every keystroke and updates the stored level only; nothing is written to the converter
// here. Text that is not an integer, such as an emptied field, leaves the last good level in
// place.
void TRDEsetup::RDE1Change() {
    sequence_.fields.rpm = RDE1->text();
    sequence_.speedChanged();
}

void TRDEsetup::show_() {
    Passedtime1->setText(number(sequence_.passed1));
    showRunning(*OKBtn, sequence_.running());
}

void TRDEsetup::OKBtnClick() {
    // Both members are replaced together, speed first. Start converts the speed again from this
    // text, so the level always matches what the field shows at the click.
    sequence_.fields = {RDE1->text(), Time1->text()};
    if (OKBtn->text() == QStringLiteral("Start"))
        sequence_.start();
    else
        sequence_.stop();
    show_();
}

void TRDEsetup::Timer1Timer() {
    // The time is taken afresh, so shortening it below the seconds already passed ends the
    // rotation on this tick.
    sequence_.fields = {RDE1->text(), Time1->text()};
    sequence_.tick();
    show_();
}

// --- TPredlg ------------------------------------------------------------------------------------------

TPredlg::TPredlg(AccessoryLinks links, PretreatmentSequence::Context context, QWidget* parent)
    : TAccessoryDlg(parent), sequence_(std::move(links), std::move(context)) {
    setObjectName(QStringLiteral("Predlg"));
    setWindowTitle(QStringLiteral("Pretreatment"));
    // A single border with only the system menu.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    // The range has to be set before the value. A new QSpinBox accepts 0 to 99, so giving it -1300
    // first would clamp it to 0, and widening the range afterwards would not bring the number
    // back.
    auto spin = [this](const char* name, int value, int minimum, int maximum) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(minimum, maximum);
        s->setValue(value);
        return s;
    };
    // Millivolts, as the caption says; the sequence divides by 1000, so -1300 becomes -1.3 V.
    VDepositE = spin("VDepositE", -1300, -9999, 9999);
    VDepositE2 = spin("VDepositE2", -1200, -9999, 9999);
    // The times have no limits of their own.
    VStartTime = spin("VStartTime", 120, INT_MIN, INT_MAX);
    // Zero leaves out the second deposition, and VDepositE2 is then not used.
    VStartTime2 = spin("VStartTime2", 0, INT_MIN, INT_MAX);
    // Zero goes from deposition straight to the run, without a rest.
    Vresttime = spin("Vresttime", 0, INT_MIN, INT_MAX);
    Passedtime = edit(this, "Passedtime", "0", true);
    Passedtime2 = edit(this, "Passedtime2", "0", true);
    Passedresttime = edit(this, "Passedresttime", "0", true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(label(this, "Deposit E(mV)"), 0, 0);
    grid->addWidget(label(this, "Time(s)  Passed"), 0, 1, 1, 2);
    grid->addWidget(VDepositE, 1, 0);
    grid->addWidget(VStartTime, 1, 1);
    grid->addWidget(Passedtime, 1, 2);
    grid->addWidget(VDepositE2, 2, 0);
    grid->addWidget(VStartTime2, 2, 1);
    grid->addWidget(Passedtime2, 2, 2);
    grid->addWidget(label(this, "Rest(s)  Passed"), 3, 1, 1, 2);
    grid->addWidget(Vresttime, 4, 1);
    grid->addWidget(Passedresttime, 4, 2);
    Start = button(this, "Start", "Start");
    grid->addWidget(Start, 4, 0);
    connect(Start, &QPushButton::clicked, this, &TPredlg::StartClick);
    connect(&Timer1, &QTimer::timeout, this, &TPredlg::Timer1Timer);
    centreOnScreen();
}

// The order is potential, time, second potential, second time, rest. All five are integers, so the
// compiler would not notice a potential and a time that changed places.
void TPredlg::readFields() {
    sequence_.fields = {VDepositE->value(), VStartTime->value(), VDepositE2->value(), VStartTime2->value(),
                        Vresttime->value()};
}

void TPredlg::show_() {
    Passedtime->setText(number(sequence_.passed));
    Passedtime2->setText(number(sequence_.passed2));
    Passedresttime->setText(number(sequence_.passedRest));
    showRunning(*Start, sequence_.running());
}

void TPredlg::StartClick() {
    readFields();
    if (Start->text() == QStringLiteral("Start")) {
        // The caption and timer first: the deposition's commands may take a while on the wire.
        Start->setText(QStringLiteral("Stop"));
        // Starting has no failing path here, as the spin boxes can only deliver integers. The
        // redraw below therefore confirms "Stop".
        sequence_.start();
    } else {
        Start->setText(QStringLiteral("Start"));
        // The timer is halted before the sequence's own stop, which sends commands and ends the
        // run. The redraw would stop it too, but only afterwards.
        Timer1.stop();
        sequence_.stop();
    }
    show_();
}

void TPredlg::Timer1Timer() {
    readFields();
    // When the last phase ends, this call also starts the technique's run through the links. The
    // redraw follows it, so the timer is stopped once that call has returned.
    sequence_.tick();
    show_();
}

void TPredlg::closeEvent(QCloseEvent* event) {
    // Hiding a widget sends no close event, so a plain hide() by the program does not get here and
    // does not emit the signal.
    QDialog::closeEvent(event);
    Q_EMIT closedByUser();
}

// --- TFrame2, TSetupChannels ----------------------------------------------------------------------------

TFrame2::TFrame2(int channel, QWidget* parent) : QFrame(parent) {
    // Two hexadecimal digits padded with zero: channel 3 is "ch03".
    setObjectName(QStringLiteral("ch%1").arg(channel, 2, 16, QLatin1Char('0')));
    // The frame places itself, 58 pixels for each channel: channel 3 sits at x = 174. The panel
    // that holds the frames has to allow for the same width.
    setGeometry(channel * 58, 10, 58, 250);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(2);
    CHR = new QGroupBox(QStringLiteral("CH") + QString::number(channel, 16).toUpper(), this);
    CHR->setObjectName(QStringLiteral("CHR"));
    auto* items = new QVBoxLayout(CHR);
    items->setContentsMargins(2, 2, 2, 2);
    // The group makes the three buttons exclusive and gives them the ids 0, 1 and 2 that mode()
    // reads back.
    group_ = new QButtonGroup(this);
    const char* captions[3] = {"Off", "On", "DC:"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(QString::fromLatin1(captions[i]), CHR);
        // The local layout is also called items and hides the member array, so "this->" is needed
        // here.
        this->items[static_cast<std::size_t>(i)] = r;
        group_->addButton(r, i);
        items->addWidget(r);
    }
    column->addWidget(CHR);
    auto* dc = new QHBoxLayout;
    CHE = new QLineEdit(QStringLiteral("0"), this);
    CHE->setObjectName(QStringLiteral("CHE"));
    dc->addWidget(CHE);
    dc->addWidget(new QLabel(QStringLiteral("V"), this));
    column->addLayout(dc);
    CHC = new QPushButton(QStringLiteral("Color"), this);
    CHC->setObjectName(QStringLiteral("CHC"));
    CHC->setAutoDefault(false);
    column->addWidget(CHC);
    IV = new QComboBox(this);
    IV->setObjectName(QStringLiteral("IV"));
    IV->addItems({QStringLiteral("5mA"),   QStringLiteral("2mA"),   QStringLiteral("1mA"),
                  QStringLiteral("500uA"), QStringLiteral("200uA"), QStringLiteral("100uA"),
                  QStringLiteral("50uA"),  QStringLiteral("20uA"),  QStringLiteral("10uA"),
                  QStringLiteral("5uA"),   QStringLiteral("2uA"),   QStringLiteral("1uA"),
                  QStringLiteral("500nA"), QStringLiteral("200nA"), QStringLiteral("100nA"),
                  QStringLiteral("50nA"),  QStringLiteral("20nA"),  QStringLiteral("10nA"),
                  QStringLiteral("5nA"),   QStringLiteral("2nA"),   QStringLiteral("1nA")});
    IV->setCurrentIndex(0);
    column->addWidget(IV);
    Hide = new QCheckBox(QStringLiteral("Hide"), this);
    Hide->setObjectName(QStringLiteral("Hide"));
    column->addWidget(Hide);
    column->addStretch();
    // These two calls touch the radio buttons and the colour button, so they must come after the
    // widgets are built. Only channel 0 starts as On.
    setMode(channel == 0 ? ChannelMode::On : ChannelMode::Off);
    // The multiplier spreads the starting colours: channel 0 gives 0, channel 1 gives 135789,
    // channel 2 gives 271578.
    setColor(colorFromBgr(static_cast<std::uint32_t>(channel) * 135789u));
    // QColorDialog returns an invalid colour when the user cancels, which CHCClick takes as "keep
    // the present one".
    chooseColor = [this](const QColor& now) { return QColorDialog::getColor(now, this); };
    connect(CHC, &QPushButton::clicked, this, &TFrame2::CHCClick);
}

ChannelMode TFrame2::mode() const {
    switch (group_->checkedId()) {
        case 1:
            return ChannelMode::On;
        case 2:
            return ChannelMode::DC;
        // Covers id 0, the Off button, and also the -1 that QButtonGroup reports when nothing is
        // checked.
        default:
            return ChannelMode::Off;
    }
}

// The enumerator's number is the index into the buttons, so the enum and the captions Off, On, DC:
// must keep the same order. Checking one button unchecks the others through the group.
void TFrame2::setMode(ChannelMode mode) { items[static_cast<std::size_t>(mode)]->setChecked(true); }

void TFrame2::setColor(const QColor& color) {
    color_ = color;
    // The caption stays readable on a dark colour (channel 0's is black).
    const QString ink = color.lightnessF() < 0.45 ? QStringLiteral("white") : QStringLiteral("black");
    CHC->setStyleSheet(QStringLiteral("background-color: %1; color: %2").arg(color.name(), ink));
}

void TFrame2::CHCClick() {
    // An empty chooser yields an invalid colour and so changes nothing, the same as a cancelled
    // dialog.
    const QColor chosen = chooseColor ? chooseColor(color_) : QColor();
    if (chosen.isValid()) setColor(chosen);
}

TSetupChannels::TSetupChannels(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SetupChannels"));
    setWindowTitle(QStringLiteral("Setup Channels"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* column = new QVBoxLayout(this);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    // Eight frames of 58 make 464 pixels. In height the frames start at 10 and are 250 tall, so
    // they end at 260, inside the 265. No layout manages them, so the fixed size keeps them all
    // visible.
    panel->setFixedSize(8 * 58, 265);
    // The frames are children of the panel and are deleted with it; the array only points to them.
    for (int k = 0; k < 8; ++k) frames_[static_cast<std::size_t>(k)] = new TFrame2(k, panel);
    column->addWidget(panel);
    OKBtn = button(this, "OKBtn", "Apply");
    CancelBtn = button(this, "CancelBtn", "Close");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    column->addLayout(buttons);
    // Apply leaves the window open and carries no data with the signal; the settings are fetched
    // through setup().
    connect(OKBtn, &QPushButton::clicked, this, &TSetupChannels::applied);
    // Hiding sends no close event, so the button has to emit closed() itself. The window's own
    // close box reaches the same signal through closeEvent.
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT closed();
    });
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

// Gives a copy, so later edits in the frames do not alter a set-up already handed out. The DC
// potential is passed on as typed, without conversion or check.
ChannelSetup TSetupChannels::setup() const {
    ChannelSetup s;
    for (std::size_t k = 0; k < frames_.size(); ++k) {
        s.channels[k].mode = frames_[k]->mode();
        s.channels[k].dcVolts = frames_[k]->CHE->text();
        s.channels[k].color = frames_[k]->color();
    }
    return s;
}

void TSetupChannels::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    Q_EMIT closed();
}

}  // namespace halvex
