/*
 * Builds the common window of the experiment techniques and ties it to the ExperimentRun it owns,
 * with or without a host window around it. Values travel from the controls through SetEXP into the
 * segment tables of the Tuqor, and sendSweepProgram turns those tables into Pulse calls, so SetEXP
 * has to come first. In the other direction the run's signals bring back samples, range changes
 * and the end of the run, which the handlers write to the read-outs and to Chart1. The options
 * model is shared with the host when there is one, and FormCreate sets the starting state that the
 * later steps rely on.
 */
#include "engine/expbase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

#include "engine/expbase_logic.h"
#include "engine/experiment_host.h"
#include "engine/option_dialog.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"

namespace halvex {

namespace {

// The waveform preview: a plain area that the technique window paints.
class WaveformBox final : public QWidget {
public:
    using Painter = std::function<void(QPainter&, const QRect&)>;
    // The painter is a closure over the technique window; the box is a descendant of that window,
    // so it goes no later than the window's own child clean-up.
    WaveformBox(Painter paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {}

protected:
    // Passes the whole area, not the damaged part, so the closure must draw the complete preview
    // each time.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint_(painter, rect());
    }

private:
    Painter paint_;
};

// A spin box whose tooltip gives its range. The range is read when the tooltip is asked for, since
// the windows move it (the potential limits of a model, a technique's own bounds).
class RangeSpinBox final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // The text has to be set before the base class handles the event, because that is where Qt
    // reads it to show the tooltip.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip)
            setToolTip(QStringLiteral("From %1 to %2")
                           .arg(QLocale().toString(minimum()), QLocale().toString(maximum())));
        return QSpinBox::event(event);
    }
};

// A width of 0 leaves the size to the layout.
QLineEdit* makeReadOnly(const QString& name, const QString& text, QWidget* parent, int width = 0) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    if (width) edit->setFixedWidth(width);
    return edit;
}

// Spin edits without bounds of their own take the widest range a 32-bit value has.
constexpr int kUnbounded = INT_MAX;

}  // namespace

namespace {

// Gives the host's model when there is a host, otherwise creates one and leaves its ownership in
// `own`. The constructor passes ownOptions_ here while it is still initialising members, so
// ownOptions_ must be declared before options_: members are initialised in declaration order, and
// a later initialisation would drop the new model and leave options_ dangling.
TOptionModel* optionsFor(ExperimentHost* host, std::unique_ptr<TOptionModel>& own) {
    if (host) return &host->options();
    own = std::make_unique<TOptionModel>();
    return own.get();
}

}  // namespace

// run_ needs model_ and options_, and the long list of members after it reads through run_, so the
// declaration order in the class must keep these three ahead of them. With a host the model code
// is the host's; without one it is what the instrument object reports.
TDoexpbase::TDoexpbase(Tuqor& uqor, ExperimentHost* host, QWidget* parent,
                       std::unique_ptr<Acquisition> acquisition)
    : QDialog(parent),
      options_(optionsFor(host, ownOptions_)),
      model_(host ? host->instrumentModel() : uqor.model),
      run_(std::make_unique<ExperimentRun>(uqor, model_, *options_, nullptr, std::move(acquisition))),
      Timer1(run_->timer),
      Rangetimer(run_->range().timer),
      Filter1(run_->acquisition().filter),
      rangeFullScale(run_->range().fullScale),
      lastSampleIndex(run_->lastSampleIndex),
      runPhase(run_->runPhase),
      rangeSwitchState(run_->range().settling.state),
      hwRangeCode(run_->range().hwRangeCode),
      startRangeIndex(run_->range().startRangeIndex),
      heldCurrent(run_->range().settling.heldCurrent),
      seriesPerSegment(run_->acquisition().seriesPerSegment),
      channelSeries(run_->acquisition().channelSeries),
      channelFilters(run_->acquisition().channelFilters),
      phaseOrigin(run_->phaseOrigin),
      uqor_(uqor),
      host_(host),
      tmpContent_(std::make_unique<ChartContent>()) {
    setWindowTitle(QStringLiteral("Exprement Base Class"));
    // The default wait blocks the calling thread. It goes in through setWait so that the window
    // and the run share one wait; replacing just the member would leave the run on the old one.
    setWait([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); });
    // The controls must exist before the connections below, several of which take them as sender
    // or look inside them.
    build();

    LCDTimer.setInterval(40);
    connect(&LCDTimer, &QTimer::timeout, this, &TDoexpbase::LCDTimerTimer);

    ExperimentRun& run = *run_;
    // The run calls this when it needs its channels set: a host decides for itself, a window on
    // its own uses channelsOn_.
    run.channelInit = [this] {
        if (host_)
            host_->initchannel(*this);
        else
            setChannels(channelsOn_);
    };
    // The signals of the run and of its range control are the way back into the window. They carry
    // plain values, so the run needs no knowledge of the controls.
    connect(&run, &ExperimentRun::quietTimePassed, this,
            [this](int s) { Passedtime->setText(QString::number(s)); });
    connect(&run, &ExperimentRun::holdTimePassed, this,
            [this](int s) { Passedtimef->setText(QString::number(s)); });
    connect(&run, &ExperimentRun::ticked, this, &TDoexpbase::onTick);
    connect(&run, &ExperimentRun::runEnded, this, &TDoexpbase::onRunEnded);
    // The live chart is laid out once the run's range is selected (the Tafel axis hangs off it).
    connect(&run, &ExperimentRun::preparing, this, [this] { initGraph(); });
    connect(&run.range(), &RangeControl::rangeChanged, this, &TDoexpbase::onRangeChanged);
    // Automatic ranging moved the range: the list shows it (a selection from code runs no handler).
    connect(&run.range(), &RangeControl::indexChanged, this,
            [this](int index) { IV->setCurrentIndex(index); });
    // Keeps the setting current while a run is going on. The signal comes on a change alone, so
    // addHostParts and StopClick also read the box directly.
    connect(BCelloff, &QCheckBox::toggled, this, [this](bool on) { run_->stopSettings.cellOff = on; });
    // The hold time as it reads when the programme ends: a hold follows unless it reads exactly "0".
    // (The spin box's own line edit, so that a text typed but not yet taken counts too.)
    if (auto* holdText = VEndTime->findChild<QLineEdit*>())
        connect(holdText, &QLineEdit::textChanged, this, [this](const QString& text) {
            // Value and text are taken separately because they can differ: "00" or an emptied
            // field is not "0" and sets finalHold, whatever number value() gives. The first text,
            // set in build, came before this connection and is not reported here.
            run_->holdSeconds = VEndTime->value();
            run_->finalHold = text != QStringLiteral("0");
        });
}

void TDoexpbase::setWait(std::function<void(int milliseconds)> w) {
    // Copy first, move second: after the move `w` may be empty, so the reverse order could leave
    // the window without a wait.
    wait = w;
    run_->wait = std::move(w);
}

TDoexpbase::~TDoexpbase() {
    // The view must not outlive the content it draws, nor the options window its model; both would
    // otherwise go only with the Qt children, after the members.
    if (tmpChart) tmpChart->setContent(nullptr);
    // A QObject deleted by hand takes itself off its parent's child list, so the later child
    // clean-up does not delete the dialog a second time.
    delete ownOptionDlg_;
}

// Creates the controls, then lays them out in two panels, and connects the handlers at the very
// end, so that the starting values set on the way trigger none of them. Handlers that depend on
// each other's state therefore need matching starting values here.
void TDoexpbase::build() {
    auto* column = new QVBoxLayout(this);
    // The window takes the size its layout asks for and cannot be resized by the user; a technique
    // that adds rows to the grid makes it grow by itself.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // --- Parameters (top panel) ---------------------------------------------------------------------
    auto* panel2 = new QWidget(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* top = new QHBoxLayout(panel2);
    top->setContentsMargins(0, 0, 0, 0);

    RadioGroup2 = new QGroupBox(QStringLiteral("Pre-treatment"), panel2);
    RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
    auto* pre = new QGridLayout(RadioGroup2);
    // Practically unbounded until FormCreate applies the potential limit of the model, if it has
    // one.
    VStartE = makeSpin(QStringLiteral("VStartE"), 0, -kUnbounded, kUnbounded, RadioGroup2);
    VStartTime = makeSpin(QStringLiteral("VStartTime"), 1, 0, kUnbounded, RadioGroup2);
    Passedtime = makeReadOnly(QStringLiteral("Passedtime"), QStringLiteral("0"), RadioGroup2, 56);
    Bdir = new QCheckBox(QStringLiteral("Sweep Up"), RadioGroup2);
    Bdir->setObjectName(QStringLiteral("Bdir"));
    Bdir->setChecked(true);
    BDummy = new QCheckBox(QStringLiteral("Dummy"), RadioGroup2);
    BDummy->setObjectName(QStringLiteral("BDummy"));
    BDummy->setChecked(true);
    pre->addWidget(new QLabel(QStringLiteral("Initial E(mV)"), RadioGroup2), 0, 0);
    pre->addWidget(VStartE, 0, 1, 1, 2);
    pre->addWidget(new QLabel(QStringLiteral("Time(s)  Passed"), RadioGroup2), 1, 0);
    pre->addWidget(VStartTime, 1, 1);
    pre->addWidget(Passedtime, 1, 2);
    pre->addWidget(Bdir, 2, 0);
    pre->addWidget(BDummy, 2, 1, 1, 2);
    top->addWidget(RadioGroup2);

    auto* measurement = new QFrame(panel2);
    measurement->setObjectName(QStringLiteral("Measurement"));
    measurement->setFrameShape(QFrame::StyledPanel);
    measurementGrid_ = new QGridLayout(measurement);
    VUpperE = makeSpin(QStringLiteral("VUpperE"), 1000, -9999, 9999, measurement);
    VLowerE = makeSpin(QStringLiteral("VLowerE"), -1000, -9999, 9999, measurement);
    Escanrate = new QLineEdit(QStringLiteral("200"), measurement);
    Escanrate->setObjectName(QStringLiteral("Escanrate"));
    VSegment = makeSpin(QStringLiteral("VSegment"), 3, 2, 255, measurement);
    Passedseg = makeReadOnly(QStringLiteral("Passedseg"), QStringLiteral("0"), measurement, 56);
    IV = new QComboBox(measurement);
    IV->setObjectName(QStringLiteral("IV"));
    // The list of model 0 stands in until FormCreate fills in the one of the actual model.
    for (const std::string& label : rangeLabels(0)) IV->addItem(QString::fromStdString(label));
    IV->setCurrentIndex(0);
    measurementGrid_->addWidget(new QLabel(QStringLiteral("Upper E (mV)"), measurement), 0, 0);
    measurementGrid_->addWidget(VUpperE, 0, 1, 1, 2);
    measurementGrid_->addWidget(new QLabel(QStringLiteral("Lower E (mV)"), measurement), 1, 0);
    measurementGrid_->addWidget(VLowerE, 1, 1, 1, 2);
    measurementGrid_->addWidget(new QLabel(QStringLiteral("Scanrate (mV/s)"), measurement), 2, 0);
    measurementGrid_->addWidget(Escanrate, 2, 1, 1, 2);
    measurementGrid_->addWidget(new QLabel(QStringLiteral("Segments  Passing"), measurement), 3, 0);
    measurementGrid_->addWidget(VSegment, 3, 1);
    measurementGrid_->addWidget(Passedseg, 3, 2);
    measurementGrid_->addWidget(new QLabel(QStringLiteral("Current Range"), measurement), 4, 0);
    measurementGrid_->addWidget(IV, 4, 1, 1, 2);
    top->addWidget(measurement);

    RadioGroup3 = new QGroupBox(QStringLiteral("Post treatment"), panel2);
    RadioGroup3->setObjectName(QStringLiteral("RadioGroup3"));
    auto* post = new QGridLayout(RadioGroup3);
    VEndE = makeSpin(QStringLiteral("VEndE"), 0, -kUnbounded, kUnbounded, RadioGroup3);
    VEndTime = makeSpin(QStringLiteral("VEndTime"), 0, 0, kUnbounded, RadioGroup3);
    Passedtimef = makeReadOnly(QStringLiteral("Passedtimef"), QStringLiteral("0"), RadioGroup3, 56);
    BCelloff = new QCheckBox(QStringLiteral("Cell Off"), RadioGroup3);
    BCelloff->setObjectName(QStringLiteral("BCelloff"));
    BCelloff->setChecked(true);
    // Ticked and disabled is the state BDummyClick gives for a ticked Dummy box. BDummy starts
    // ticked before its handler is connected, so the state is set by hand.
    BCelloff->setEnabled(false);
    post->addWidget(new QLabel(QStringLiteral("Final E(mV)"), RadioGroup3), 0, 0);
    post->addWidget(VEndE, 0, 1, 1, 2);
    post->addWidget(new QLabel(QStringLiteral("Time(s) Passed"), RadioGroup3), 1, 0);
    post->addWidget(VEndTime, 1, 1);
    post->addWidget(Passedtimef, 1, 2);
    post->addWidget(BCelloff, 2, 0, 1, 3);
    top->addWidget(RadioGroup3);

    PaintBox2 = new WaveformBox([this](QPainter& p, const QRect& r) { paintWaveform(p, r); }, panel2);
    PaintBox2->setObjectName(QStringLiteral("PaintBox2"));
    PaintBox2->setFixedSize(180, 120);
    top->addWidget(PaintBox2, 0, Qt::AlignTop);
    column->addWidget(panel2);

    // --- Chart, read-outs and buttons (bottom panel) ------------------------------------------------
    auto* panel1 = new QWidget(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    auto* bottom = new QHBoxLayout(panel1);
    bottom->setContentsMargins(0, 0, 0, 0);

    ChartContent& chart = *tmpContent_;
    chart.setTextLines(ChartTextId::Title, {QStringLiteral("Click here to enter experiment information")});
    chart.editAxis(ChartAxisId::Left, [](ChartAxis& a) {
        a.labelFormat = QStringLiteral("0.00E-0");
        a.automatic = false;
        a.maximum = 0.01;
    });
    chart.editAxis(ChartAxisId::Bottom, [](ChartAxis& a) {
        a.automatic = false;
        a.increment = 0.1;
    });
    // Edits a copy of the present legend and hands it back whole, which keeps the settings not
    // named here. While the legend is hidden, PassedsegChange leaves the chart alone.
    chart.setLegend([&] {
        ChartLegend legend = chart.legend();
        legend.visible = false;
        legend.checkBoxes = true;
        return legend;
    }());
    tmpChart = new ChartView(panel1);
    tmpChart->setObjectName(QStringLiteral("tmpChart"));
    // The view borrows the content; tmpContent_ stays the owner, and the destructor takes the
    // content off the view first.
    tmpChart->setContent(tmpContent_.get());
    tmpChart->setMinimumSize(620, 360);
    bottom->addWidget(tmpChart);

    auto* sidePanel = new QWidget(panel1);
    sidePanel->setFixedWidth(170);
    auto* side = new QVBoxLayout(sidePanel);
    side->setContentsMargins(0, 0, 0, 0);
    auto* group1 = new QGroupBox(QStringLiteral("Potential (V)"), panel1);
    group1->setObjectName(QStringLiteral("GroupBox1"));
    Edit1 = makeReadOnly(QStringLiteral("Edit1"), QStringLiteral("0"), group1);
    (new QVBoxLayout(group1))->addWidget(Edit1);
    auto* group2 = new QGroupBox(QStringLiteral("Current(uA)"), panel1);
    group2->setObjectName(QStringLiteral("GroupBox2"));
    Edit2 = makeReadOnly(QStringLiteral("Edit2"), QStringLiteral("0"), group2);
    (new QVBoxLayout(group2))->addWidget(Edit2);
    side->addWidget(group1);
    side->addWidget(group2);
    side->addStretch(1);
    auto button = [&](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromUtf8(caption), panel1);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default, so Enter in one of the edit fields would
        // otherwise press a button, possibly Start.
        b->setAutoDefault(false);
        side->addWidget(b);
        return b;
    };
    Startbtn = button("Startbtn", "&Start");
    Stop = button("Stop", "Sto&p");
    BOption = button("BOption", "&Option...");
    SaveBtn = button("SaveBtn", "&Save");
    CloseBtn = button("CloseBtn", "&Close");
    bottom->addWidget(sidePanel);
    column->addWidget(panel1);

    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->hide();
    // Captions and handlers are two parallel tables joined by the index, and button i gets the
    // object name "Button" followed by i + 1. An entry added to or moved in one table needs the
    // same change in the other, and serviceButtons must not be longer than either.
    static constexpr const char* kServiceCaptions[] = {"CellOn",  "CellOff",   "EXOn",    "EXOff",
                                                       "GALmode", "POTMode",   "1A",      "10mA",
                                                       "SetLCD",  "StartFIFO", "Button11"};
    using Handler = void (TDoexpbase::*)();
    static constexpr Handler kServiceHandlers[] = {
        &TDoexpbase::Button1Click,  &TDoexpbase::Button2Click, &TDoexpbase::Button3Click,
        &TDoexpbase::Button4Click,  &TDoexpbase::Button5Click, &TDoexpbase::Button6Click,
        &TDoexpbase::Button7Click,  &TDoexpbase::Button8Click, &TDoexpbase::Button9Click,
        &TDoexpbase::Button10Click, &TDoexpbase::Button11Click};
    for (std::size_t i = 0; i < serviceButtons.size(); ++i) {
        auto* b = new QPushButton(QString::fromLatin1(kServiceCaptions[i]), this);
        b->setObjectName(QStringLiteral("Button%1").arg(i + 1));
        b->hide();
        connect(b, &QPushButton::clicked, this, kServiceHandlers[i]);
        serviceButtons[i] = b;
    }

    connect(Startbtn, &QPushButton::clicked, this, [this] { StartbtnClick(); });
    connect(Stop, &QPushButton::clicked, this, &TDoexpbase::StopClick);
    connect(BOption, &QPushButton::clicked, this, &TDoexpbase::BOptionClick);
    // Save and Close both end the dialog; its result, accepted or rejected, tells the caller which
    // one was pressed.
    connect(SaveBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(BDummy, &QCheckBox::toggled, this, &TDoexpbase::BDummyClick);
    connect(Bdir, &QCheckBox::toggled, this, &TDoexpbase::BdirClick);
    // A selection by hand; selections from code call IVChange themselves.
    connect(IV, &QComboBox::activated, this, &TDoexpbase::IVChange);
    // textChanged also fires when code sets the text, which is why EscanrateChange blocks signals
    // while it rewrites the field.
    connect(Escanrate, &QLineEdit::textChanged, this, [this] { EscanrateChange(); });
    // The field is read-only for the user, so this is driven by code: onTick writes the segment
    // number, and when the text differs from the one before, PassedsegChange moves the chart
    // along.
    connect(Passedseg, &QLineEdit::textChanged, this, &TDoexpbase::PassedsegChange);
}

// --- Creation -------------------------------------------------------------------------------------

void TDoexpbase::FormCreate() {
    // Puts the range state back to its start before anything is selected, so that the first
    // selection does not start from the settings of an earlier one.
    rangeSwitchState = 0;
    hwRangeCode = 0;
    // In script mode this call is left out, so the cell selection stays as it was.
    if (!(host_ && host_->scriptMode())) uqor_.settodummy();
    uqor_.setPOTMode();
    // The two limits are a pair with opposite signs. Later range changes keep them so: the run
    // supplies the new full scale and onRangeChanged sets the negative side.
    rangeFullScale = 100;
    rangeNegFullScale = -100;
    Chart1 = tmpContent_.get();
    channelCount = kChannels;
    seriesPerSegment = 1;
    displayDivider = 0;
    tmpContent_->setTextLines(ChartTextId::Title,
                              {QStringLiteral("Click here to enter experiment information")});
    resetOptions();
    initGraph();
    currentUnit = QStringLiteral("uA");
    PaintBox2->update();
    hosted = host_ != nullptr;

    // List and index arithmetic must belong to the same model, since a range code is the list
    // index plus the offset of that model.
    fillRangeList(model_);
    // One number gives both bounds: a limit of 5000 allows -5000 to 5000 mV. A model without a
    // limit keeps the bounds set in build.
    if (const std::optional<int> limit = modelRanges(model_).potentialLimit)
        setPotentialLimits(-*limit, *limit);

    if (multiChannel()) {
        options_->setForEightChannels();
        timerRunsMAI_ = true;
    }
    // Comes last because it reads the filter depth from the options, which the steps above may
    // have changed.
    setfilter();
}

void TDoexpbase::resetOptions() { options_->resetForTechnique(); }

void TDoexpbase::setPotentialLimits(int minimum, int maximum) {
    // setRange also pulls the present value inside the new bounds: with a limit of 500 an upper
    // potential of 1000 becomes 500.
    for (QSpinBox* spin : {VStartE, VEndE, VUpperE, VLowerE}) spin->setRange(minimum, maximum);
}

void TDoexpbase::fillRangeList(std::uint16_t listModel) {
    // Clearing drops the selection, and the check below makes sure a filled list has one again.
    // None of this calls IVChange, since the connected signal reports choices made by the user, so
    // a refill selects no range on the instrument.
    IV->clear();
    for (const std::string& label : rangeLabels(listModel)) IV->addItem(QString::fromStdString(label));
    if (IV->currentIndex() < 0 && IV->count() > 0) IV->setCurrentIndex(0);
}

// Each filler lists the ranges of a model family (any model of the family gives its list).
void TDoexpbase::setiv20mAto1pA() { fillRangeList(1); }
// The model given here chooses the labels alone; indices are still turned into codes with model_,
// so a filler has to suit the model of the window.
void TDoexpbase::setiv5mAto1nA() { fillRangeList(4); }
void TDoexpbase::setiv5mAto1uA() { fillRangeList(8); }
void TDoexpbase::setiv1Ato1pA() { fillRangeList(9); }
void TDoexpbase::setiv5mAto1pA() { fillRangeList(11); }

void TDoexpbase::setfilter() { run_->setFilterDepth(options_->value(OptionControl::filter1)); }

void TDoexpbase::setChannels(const std::array<bool, kChannels>& on) { run_->setChannels(on); }

// --- Current range --------------------------------------------------------------------------------

void TDoexpbase::IVChange() {
    // An empty list has index -1, which stands for no range.
    if (IV->currentIndex() < 0) return;
    run_->range().selectIndex(IV->currentIndex());
}

// Selects a range by its exact label, such as "20mA", and goes through IVChange so that the range
// control hears of it, even if the label was already selected. An unknown label returns false and
// changes neither the list nor the range.
bool TDoexpbase::setIVs(const QString& label) {
    for (int i = 0; i < IV->count(); ++i) {
        if (IV->itemText(i) != label) continue;
        IV->setCurrentIndex(i);
        IVChange();
        return true;
    }
    return false;
}

// Takes a range code, not a list index, and leaves the list as it is; the list follows when the
// range control announces a new index.
void TDoexpbase::setIV(std::uint8_t code) { run_->range().setIV(code); }

// Answers a change the range control has already made, so it adjusts the display alone. The axis
// gets its new range before tmpChartZoom, which works out the tick increment from the range in
// effect. The host's main chart follows in the same way if there is one.
void TDoexpbase::onRangeChanged(double fullScale) {
    rangeNegFullScale = -fullScale;
    tmpContent_->setAxisRange(ChartAxisId::Left, -fullScale, fullScale);
    tmpChartZoom();
    if (hosted) {
        if (ChartContent* main = host_->mainChart())
            main->setAxisRange(ChartAxisId::Left, -fullScale, fullScale);
        host_->mainChartZoom();
    }
}

void TDoexpbase::RangetimerTimer() { run_->range().settleTick(); }

// Shows the full scale of the selected entry on the axes without selecting anything on the
// instrument. Code 8 (20mA), for example, gives 20000 uA and an axis from -20000 to 20000.
void TDoexpbase::showSelectedRange() {
    const std::optional<int> code = rangeCodeOfIndex(model_, IV->currentIndex());
    // Model 0 gives no code. The index is tested as well, because -1 plus an offset could still
    // look like a code.
    if (!code || IV->currentIndex() < 0) return;
    // The qualifier is needed: inside the class the member rangeFullScale hides the function of
    // the same name.
    const double fullScale = halvex::rangeFullScale(*code);
    tmpContent_->setAxisRange(ChartAxisId::Left, -fullScale, fullScale);
    if (hosted)
        if (ChartContent* main = host_->mainChart())
            main->setAxisRange(ChartAxisId::Left, -fullScale, fullScale);
}

// --- Parameters -----------------------------------------------------------------------------------

QSpinBox* TDoexpbase::makeSpin(const QString& name, int value, int minimum, int maximum, QWidget* parent) {
    auto* spin = new RangeSpinBox(parent);
    spin->setObjectName(name);
    // The range must come before the value: a new spin box spans 0 to 99 and would cut a value of
    // 1000 down to 99.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setAccelerated(true);
    return spin;
}

// Reports the first problem found and returns false; a second one shows up at the next attempt. An
// empty text from parameterProblemOfControls means that all checks passed.
bool TDoexpbase::checkparam() {
    const std::string problem = parameterProblemOfControls();
    if (!problem.empty())
        messages().show({MessageKind::Warning, MessageButtons::Ok, {}, halvex::parametersErrorText(problem)});
    return problem.empty();
}

std::string TDoexpbase::parameterProblemOfControls() const {
    // The names are those of the parameter summary, which is what the user reads back in a data file.
    const std::pair<const QSpinBox*, const char*> spins[] = {
        {VUpperE, "Upper Potential"}, {VLowerE, "Lower Potential"}, {VStartE, "Initial Potential"},
        {VEndE, "Final Potential"},   {VStartTime, "Initial Time"}, {VEndTime, "Final Time"}};
    // The text is tested rather than the value, because an emptied spin box still returns a number
    // from value().
    for (const auto& [spin, name] : spins)
        if (spin->text().trimmed().isEmpty())
            return halvex::parameterProblem(name, "",
                                            "a whole number from " + std::to_string(spin->minimum()) +
                                                " to " + std::to_string(spin->maximum()));
    // The sweep divides by the scan rate: one that is not a number, or not above zero, has no sweep.
    const std::string rateText = Escanrate->text().trimmed().toStdString();
    const std::optional<long double> rate = parseScanRate(Escanrate->text().toStdString());
    // Written as a negated comparison so that a value that is not a number fails too. The text
    // shown depends on the case: an empty field gives an empty value, a parsed -5 reads "-5 mV/s",
    // and an unparsed abc is put in quotes.
    if (!rate || !(*rate > 0))
        return halvex::parameterProblem("Scan Rate",
                                        rateText.empty() ? ""
                                        : rate           ? rateText + " mV/s"
                                                         : '"' + rateText + '"',
                                        "a number above 0");
    if (IV->currentText().isEmpty())
        return halvex::parameterProblem("Current Range", "", "one of the ranges listed");
    // Equal limits are refused as well: 0 and 0 leave no span to sweep over.
    if (!(VLowerE->value() < VUpperE->value()))
        return halvex::parameterProblem(
            "Lower Potential", std::to_string(VLowerE->value()) + " mV",
            "below the Upper Potential (" + std::to_string(VUpperE->value()) + " mV)");
    return {};
}

// With the dummy selected, Cell Off is ticked and locked. Deselecting it unlocks the box but
// leaves the tick, so keeping the cell on after a run takes a deliberate step. The host's cell
// button shows the opposite of the Dummy box.
void TDoexpbase::BDummyClick() {
    const bool dummy = BDummy->isChecked();
    BCelloff->setEnabled(!dummy);
    if (dummy) BCelloff->setChecked(true);
    if (hosted) host_->setCellButtonDown(!dummy);
}

void TDoexpbase::BdirClick() { PaintBox2->update(); }

void TDoexpbase::BOptionClick() {
    bool ok = false;
    if (host_) {
        ok = host_->showOptions();
    } else {
        // Created at the first use and kept for later ones; the destructor deletes it before the
        // options model it works on goes away.
        if (!ownOptionDlg_) ownOptionDlg_ = new TOptionDlg(*options_, this);
        ok = prompts().modal("Advanced Options ",
                             [this] { return ownOptionDlg_->exec() == QDialog::Accepted; });
    }
    // A cancelled dialog leaves the filter and the curves as they are.
    if (!ok) return;
    // The new filter depth has to reach the run before the curves are rebuilt from the stored
    // samples in the next step.
    setfilter();
    if (Chart1) loaddatatochart(*Chart1);
}

// Draws just the empty frame, a white area with a grey border.
void TDoexpbase::paintWaveform(QPainter& painter, const QRect& area) {
    painter.fillRect(area, Qt::white);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // drawRect with a one-pixel pen covers one pixel more than the width and height given. In the
    // 180 by 120 box the right and bottom lines would fall outside without the -1.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

// --- Chart ----------------------------------------------------------------------------------------

void TDoexpbase::tmpChartZoom() {
    // Fixes both axes at what they show at this moment: the range in effect is read first and then
    // written back as the axis's own limits with automatic scaling off, so points added later do
    // not move the axes.
    ChartContent& chart = *tmpContent_;
    for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Bottom}) {
        const ChartRange shown = chart.effectiveRange(id);
        chart.editAxis(id, [&](ChartAxis& a) {
            a.minimum = shown.minimum;
            a.maximum = shown.maximum;
            a.automatic = false;
            a.increment = zoomIncrement(shown.minimum, shown.maximum);
        });
    }
    tmpChart->requestRedraw();
}

void TDoexpbase::PassedsegChange() {
    // With the legend hidden there are no rows to scroll and no series to switch on or off.
    if (!Chart1 || !Chart1->legend().visible) return;
    ChartContent& chart = *Chart1;
    const int p = Passedseg->text().trimmed().toInt();
    const int s = seriesPerSegment;
    if (p > 0) {
        // Each segment owns a block of s neighbouring series, and segment p ends at index p * s -
        // 1. For p = 3 and s = 2 these are series 4 and 5.
        for (int i = p * s - 1; i >= p * s - s; --i)
            if (ChartSeries* series = chart.seriesAt(i)) series->setVisible(true);
        const int first = chart.legend().firstItem;
        // Just the host's main chart can tell how many legend rows fit. For other charts the last
        // series counts as shown, so no scrolling follows while the segment's series exist.
        const int last =
            host_ && &chart == host_->mainChart() ? host_->mainLegendLastShown() : chart.seriesCount() - 1;
        if (last + 1 < p * s) {
            // Scrolls so that the newest series becomes the last legend row. With s = 1, rows 0 to
            // 7 shown and p = 10, f is 10 - 7 - 1 = 2, so the rows run from 2 to 9, and the loop
            // below hides series 1, which has just left the legend.
            const int f = p * s - (last - first) - 1;
            chart.setLegendFirstItem(f);
            if (f > 0 && f < p * s)
                for (int i = f - 1; i >= f - s; --i)
                    if (ChartSeries* series = chart.seriesAt(i)) series->setVisible(false);
        }
    } else if (p == 0) {
        // Also reached when the text is not a number, since toInt then gives 0.
        chart.setLegendFirstItem(0);
        if (host_) host_->deselectAll();
    }
}

// Adds the empty series that the live points will fill. The order is a contract: onTick and
// loaddatatochart find a series by its index, so segments form the outer loop and channels the
// inner one.
void TDoexpbase::makeLiveSeries() {
    ChartContent& chart = *Chart1;
    const int segments = VSegment->value();
    if (!multiChannel()) {
        // If the host does not colour each line separately, all segments share its single colour;
        // otherwise the chart's own colours stay.
        const bool single = hosted && !host_->colorEachLine();
        for (int k = 1; k <= segments; ++k) {
            ChartSeries& series = chart.addSeries(QString::number(k));
            series.setPenWidth(2);
            if (single) series.setColor(host_->singleLineColor());
        }
        return;
    }
    // The channels in use come from the host's modes where there is a host, and every mode other
    // than Off counts as on.
    std::array<bool, kChannels> on = channelsOn_;
    if (host_)
        for (int c = 0; c < kChannels; ++c)
            on[static_cast<std::size_t>(c)] =
                host_->channelModes()[static_cast<std::size_t>(c)] != ChannelMode::Off;
    for (int k = 1; k <= segments; ++k)
        for (int c = 0; c < kChannels; ++c) {
            // A channel that is off gets no series and leaves no gap. With channels 0 and 3 on and
            // two segments the order is CH00-1, CH03-1, CH00-2, CH03-2.
            if (!on[static_cast<std::size_t>(c)]) continue;
            ChartSeries& series =
                chart.addSeries(QStringLiteral("CH%1-%2").arg(c, 2, 16, QLatin1Char('0')).arg(k).toUpper());
            series.setPenWidth(2);
            series.setColor(host_ ? host_->channelColor(c) : seriesColor(c));
        }
}

// Starts the live chart afresh: old series go, new ones come from the present segment count, and
// the acquisition begins with them. The run asks for this while preparing, and showing the window
// does it too, so curves on the chart do not survive either.
void TDoexpbase::initGraph() {
    if (!Chart1) Chart1 = tmpContent_.get();
    ChartContent& chart = *Chart1;
    ChartContent::UpdateBlock block(chart);
    chart.editAxis(ChartAxisId::Left, [this](ChartAxis& a) {
        a.logarithmic = false;
        a.title = QStringLiteral("Current(") + currentUnit + QLatin1Char(')');
    });
    // The title and foot texts are switched off while this window is visible and on while it is
    // not.
    const bool ownWindowShows = isVisible();
    for (ChartTextId id :
         {ChartTextId::Title, ChartTextId::SubTitle, ChartTextId::Foot, ChartTextId::SubFoot})
        chart.setTextVisible(id, !ownWindowShows);
    chart.removeAllSeries();
    makeLiveSeries();
    run_->acquisition().begin();
    chart.setTextLines(ChartTextId::SubFoot, {});
    chart.setLegendFirstItem(0);
    if (host_) host_->deselectAll();
}

// --- Sweep programme ------------------------------------------------------------------------------

void TDoexpbase::EscanrateChange() {
    const std::optional<long double> rate = parseScanRate(Escanrate->text().toStdString());
    // Text that is not a number, as happens halfway through typing, leaves the last rate in force.
    // Zero and negative numbers are taken over here and are refused later by checkparam.
    if (!rate) return;
    scanRate = static_cast<double>(*rate);
    if (scanRate > 1000000) {
        scanRate = 1000000;
        // Without the blocker the rewritten text would call this handler again from inside itself.
        // An entry of 2000000 becomes "1000000.000".
        const QSignalBlocker quiet(Escanrate);
        Escanrate->setText(QString::number(1000000.0, 'f', 3));
    }
    TOptionModel& o = *options_;
    // The pulse techniques keep their own half steps.
    applyScanRate(o, scanRate, techniqueIndex >= 4);
    // Read back from the field, so the options get the text after the cap, not what was typed.
    o.setScanrateText(Escanrate->text().toStdString());
}

// Gathers the controls into one sweep and has programSweep work it out for the instrument object
// and the options. The geometry goes to the run. The rate is the last valid one stored by
// EscanrateChange, not the text in the field. This has to run again after a parameter changes, or
// the programme built from the tables describes the old sweep.
bool TDoexpbase::SetEXP() {
    SweepParameters sweep;
    sweep.initial = VStartE->value();
    sweep.final = VEndE->value();
    sweep.upper = VUpperE->value();
    sweep.lower = VLowerE->value();
    sweep.scanRate = scanRate;
    sweep.sweepUp = Bdir->isChecked();
    sweep.middleRepeats = uqor_.middleRepeats;
    run_->geometry = programSweep(uqor_, *options_, sweep, VSegment->value()).geometry;
    return true;
}

// Builds the waveform blocks from the segment tables as they stand, without sending anything. A
// programme that cannot be carried out comes back with a refusal text instead of an error code.
WaveformProgramme TDoexpbase::sweepProgramme() const {
    SweepProgram p;
    p.segPoints = uqor_.segPoints;
    p.segStart = uqor_.segStart;
    p.segStepA = uqor_.segStepA;
    p.segStepB = uqor_.segStepB;
    p.segCountA = uqor_.segCountA;
    p.segCountB = uqor_.segCountB;
    p.segTimerWord = uqor_.segTimerWord;
    return halvex::sweepProgramme(p, VSegment->value(), options_->pacingMode(), uqor_.middleRepeats,
                                  uqor_.codesPerMV, options_->value(OptionControl::Times));
}

// Tries the same build as sendSweepProgram and shows the refusal, so a caller can find out before
// anything is sent. The answer holds until the parameters or tables change.
bool TDoexpbase::sweepProgramFits() {
    const WaveformProgramme programme = sweepProgramme();
    if (programme.refusal.empty()) return true;
    showMessage(programme.refusal);
    return false;
}

bool TDoexpbase::sendSweepProgram() {
    const WaveformProgramme programme = sweepProgramme();
    // Tested before the first Pulse, so a refused programme is not sent in part.
    if (!programme.refusal.empty()) {
        showMessage(programme.refusal);
        return false;
    }
    // The blocks go out in list order, which is the order of the waveform. The result true means
    // that they were handed over; the calls return nothing that is checked here.
    for (const protocol::WaveformBlock& b : programme.blocks)
        uqor_.Pulse(b.mode, b.start, b.stepA, b.stepB, b.countA, b.countB, b.timerWord, b.cycles, b.repeat);
    return true;
}

SweepGeometry TDoexpbase::sweepGeometry() const {
    SweepGeometry g;
    g.segPoints = uqor_.segPoints;
    g.segStart = uqor_.segStart;
    g.segStepA = uqor_.segStepA;
    g.segStepB = uqor_.segStepB;
    g.segments = VSegment->value();
    // A scale of 0 is replaced by 1, so the geometry can be used as a divisor.
    g.codesPerMV = uqor_.codesPerMV != 0 ? uqor_.codesPerMV : 1;
    g.times = options_->value(OptionControl::Times);
    return g;
}

// --- What the window shows of the run ------------------------------------------------------------------

void TDoexpbase::onTick(const TickResult& result) {
    // The run counts segments from 0 and the window from 1. The text goes in before the points, so
    // that PassedsegChange has made the series of a new segment visible by the time they are
    // added.
    Passedseg->setText(QString::number(result.segment + 1));
    if (Chart1) {
        ChartContent::UpdateBlock block(*Chart1);
        // A point whose series does not exist on the chart is left out of the display.
        for (const LivePoint& p : result.live)
            if (ChartSeries* live = Chart1->seriesAt(p.series)) live->addXY(p.x, p.y);
    }
    showReadouts(result.potential, result.current);
}

void TDoexpbase::showReadouts(double potential, double current) {
    // Fixed formats keep the read-outs steady: 0.5 V reads "0.5000", and 12.5 uA reads
    // "1.2500e+01" padded to 12 characters. The status texts reuse the finished strings, so both
    // places agree.
    Edit1->setText(QString::asprintf("%6.4f", potential));
    Edit2->setText(QString::asprintf("%12.4e", current));
    if (hosted) {
        host_->setStatusText(0, QStringLiteral("E(V)=") + Edit1->text());
        host_->setStatusText(1, QStringLiteral("I(uA)=") + Edit2->text());
    }
}

void TDoexpbase::loaddatatochart(ChartContent& target) {
    // One working electrode: nothing stored, nothing to rebuild (the chart keeps what it shows).
    if (!multiChannel() && CH1().empty()) return;
    // Asks for as many curves as the chart has series, since curve i is written to series i below.
    const std::vector<Curve> curves = run_->rebuild(target.seriesCount());
    ChartContent::UpdateBlock block(target);
    for (int i = 0; i < target.seriesCount(); ++i) {
        ChartSeries& series = target.series(i);
        series.clear();
        const Curve& curve = curves[static_cast<std::size_t>(i)];
        series.appendPoints(curve.x, curve.y);
    }
    if (multiChannel()) return;
    // Runs backwards because removing a series shifts the ones after it. A run of three segments
    // stopped during the second thus loses its empty third series; with several channels the empty
    // series stay.
    for (int s = target.seriesCount() - 1; s >= 0; --s)
        if (target.series(s).isEmpty()) target.removeSeries(s);
}

void TDoexpbase::FormShow() {
    Chart1 = tmpContent_.get();
    initGraph();
}

void TDoexpbase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centres a window without a parent: on a free screen area of 1920 by 1080 a window of 900 by
    // 600 goes to 510, 240.
    if (!parentWidget())
        if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    // Comes after the base class and the move, so initGraph finds the window already visible and
    // decides about the title texts accordingly.
    FormShow();
}

// --- Run phases -----------------------------------------------------------------------------------

void TDoexpbase::resetSampleRing() { run_->resetSamples(); }

// This and MAITimer lead to the same tick of the run, so either timer can drive it.
void TDoexpbase::Timer1Timer() { run_->tick(); }

void TDoexpbase::MAITimer() { run_->tick(); }

void TDoexpbase::start1() { run_->start1(); }

void TDoexpbase::endprocess() { run_->endprocess(); }

// Adds to a start request what the technique itself does not know: the channel modes and the
// high-voltage settings. Without a host the high-voltage fields keep what the caller put there.
// The stop settings are refreshed as well, so that a run that ends by itself finds them current.
void TDoexpbase::addHostParts(RunRequest& r) {
    if (host_) {
        r.channels = host_->channelModes();
        r.highVoltageAuto = host_->highVoltageAutoOn();
        r.highVoltageVolts = host_->highVoltageSeparateVolts();
    } else {
        for (std::size_t c = 0; c < r.channels.size(); ++c)
            r.channels[c] = channelsOn_[c] ? ChannelMode::On : ChannelMode::Off;
    }
    run_->stopSettings.cellOff = BCelloff->isChecked();
    run_->stopSettings.highVoltageAuto = r.highVoltageAuto;
}

void TDoexpbase::StopClick() {
    // The settings are renewed before the stop, because the host's high-voltage switch may have
    // changed since the start.
    run_->stopSettings.cellOff = BCelloff->isChecked();
    run_->stopSettings.highVoltageAuto = host_ && host_->highVoltageAutoOn();
    run_->stop(RunEnd::Stopped);
}

void TDoexpbase::onRunEnded(RunEnd end) {
    // The buttons come back for every kind of end, a refused start included; otherwise the window
    // could not start again.
    Startbtn->setEnabled(true);
    SaveBtn->setEnabled(true);
    // A refused start sent nothing and changed no curve.
    if (end == RunEnd::Refused) return;
    // The live points give way to curves rebuilt from the stored samples, and segments that
    // received no data disappear.
    if (Chart1) loaddatatochart(*Chart1);
    tmpChart->requestRedraw();
    if (hosted) host_->clearSelectedSeries();
}

void TDoexpbase::USBOverFlow() { uqor_.StopEXP(); }

// --- Instrument display and service actions -------------------------------------------------------

void TDoexpbase::LCDdisp(double current, double second) {
    // For these technique codes the flag tells lcdLine to treat the second value as a time.
    const bool time =
        techniqueCode == 151 || techniqueCode == 152 || techniqueCode == 153 || techniqueCode == 201;
    const std::string line = lcdLine(current, second, time);
    // While the timer is active a new line is dropped, not queued, and Edit3 keeps the earlier
    // one.
    if (LCDTimer.isActive()) return;
    Edit3->setText(QString::fromStdString(line));
    LCDTimer.start();
}

void TDoexpbase::LCDTimerTimer() { uqor_.USBCMD3(208, 6, 85); }

// The service actions call the instrument object directly and bypass the run, so the run's own
// state does not follow them.
void TDoexpbase::Button1Click() { uqor_.PWRCellOn(0); }
void TDoexpbase::Button2Click() { uqor_.PWRCellOff(0); }
void TDoexpbase::Button3Click() { uqor_.PWREXOn(0); }
void TDoexpbase::Button4Click() { uqor_.PWREXOff(0); }
void TDoexpbase::Button5Click() { uqor_.PWRGALmode(0); }
void TDoexpbase::Button6Click() { uqor_.PWRPOTmode(0); }
void TDoexpbase::Button7Click() { uqor_.PWRsetto1A(0); }
void TDoexpbase::Button8Click() { uqor_.PWRsetto10mA(0); }
void TDoexpbase::Button11Click() { uqor_.PWRsetto10mA(0); }

void TDoexpbase::Button9Click() {
    // Cuts the text to 16 characters, each of which goes out as a command of its own.
    const QByteArray text = Edit3->text().toLatin1().left(16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The pause lies between characters, so 16 of them take 15 pauses or 150 ms. The default
        // wait blocks the window for that time.
        if (i) wait(10);
        uqor_.USBCMD3(208, 68, static_cast<std::uint8_t>(text[i]));
    }
}

void TDoexpbase::Button10Click() {
    uqor_.USBRdbulk();
    // Without a read buffer the chart stays as it is.
    if (!uqor_.USBRead1) return;
    ChartContent& chart = *tmpContent_;
    if (chart.seriesCount() == 0) chart.addSeries(QStringLiteral("1"));
    ChartSeries& series = chart.series(0);
    // The index is read once, and before the samples. The acquire order makes the samples written
    // before a matching release store visible here; what arrives later is not drawn.
    const std::int32_t n = uqor_.USBRead1->writeIndex.load(std::memory_order_acquire);
    const std::int16_t* samples = uqor_.USBRead1->samples();
    series.clear();
    // Plots the raw sample values against their position, with no conversion to current or
    // potential.
    for (std::int32_t i = 0; i < n; ++i) series.addXY(i, samples[i]);
}

}  // namespace halvex
