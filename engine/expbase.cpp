#include "engine/expbase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "engine/experiment_host.h"
#include "engine/expbase_logic.h"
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
    WaveformBox(Painter paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint_(painter, rect());
    }

private:
    Painter paint_;
};

QSpinBox* makeSpin(const QString& name, int value, int minimum, int maximum, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setAccelerated(true);
    return spin;
}

QLineEdit* makeReadOnly(const QString& name, const QString& text, QWidget* parent, int width = 0) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    if (width) edit->setFixedWidth(width);
    return edit;
}

int textNumber(const QLineEdit* edit) { return edit->text().trimmed().toInt(); }

// Spin edits without bounds of their own take the widest range a 32-bit value has.
constexpr int kUnbounded = INT_MAX;

}  // namespace

TDoexpbase::TDoexpbase(Tuqor& uqor, ExperimentHost* host, QWidget* parent)
    : QDialog(parent),
      uqor_(uqor),
      host_(host),
      tmpContent_(std::make_unique<ChartContent>()),
      ch1_(std::make_unique<ChartContent>()),
      ch2_(std::make_unique<ChartContent>()) {
    setWindowTitle(QStringLiteral("Exprement Base Class"));
    model_ = host_ ? host_->instrumentModel() : uqor_.model;
    if (host_) {
        options_ = &host_->options();
    } else {
        ownOptions_ = std::make_unique<TOptionModel>();
        options_ = ownOptions_.get();
    }
    wait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    // The hidden raw stores: eight series each, one per channel of the eight-channel models.
    for (const char* name : {"Series1", "Series3", "Series4", "Series5", "Series6", "Series7", "Series8", "Series9"})
        ch1_->addSeries(QString::fromLatin1(name));
    for (const char* name : {"Series2", "Series10", "Series11", "Series12", "Series13", "Series14", "Series15", "Series16"})
        ch2_->addSeries(QString::fromLatin1(name));
    for (ChartContent* store : {ch1_.get(), ch2_.get()})
        for (int i = 0; i < store->seriesCount(); ++i) store->series(i).setLazyExtent(true);
    build();

    Timer1.setSingleShot(false);
    connect(&Timer1, &QTimer::timeout, this, &TDoexpbase::onTimer1);
    Rangetimer.setInterval(100);
    connect(&Rangetimer, &QTimer::timeout, this, &TDoexpbase::RangetimerTimer);
    Rangetimer.start();
    LCDTimer.setInterval(40);
    connect(&LCDTimer, &QTimer::timeout, this, &TDoexpbase::LCDTimerTimer);
}

TDoexpbase::~TDoexpbase() {
    // The view must not outlive the content it draws, nor the options window its model; both would
    // otherwise go only with the Qt children, after the members.
    if (tmpChart) tmpChart->setContent(nullptr);
    delete ownOptionDlg_;
}

void TDoexpbase::build() {
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize);

    // --- Parameters (top panel) ---------------------------------------------------------------------
    auto* panel2 = new QWidget(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* top = new QHBoxLayout(panel2);
    top->setContentsMargins(0, 0, 0, 0);

    RadioGroup2 = new QGroupBox(QStringLiteral("Pre-treatment"), panel2);
    RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
    auto* pre = new QGridLayout(RadioGroup2);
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
    chart.setLegend([&] {
        ChartLegend legend = chart.legend();
        legend.visible = false;
        legend.checkBoxes = true;
        return legend;
    }());
    tmpChart = new ChartView(panel1);
    tmpChart->setObjectName(QStringLiteral("tmpChart"));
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
    static constexpr const char* kServiceCaptions[] = {"CellOn", "CellOff", "EXOn",     "EXOff",      "GALmode", "POTMode",
                                                       "1A",     "10mA",    "SetLCD",   "StartFIFO", "Button11"};
    using Handler = void (TDoexpbase::*)();
    static constexpr Handler kServiceHandlers[] = {
        &TDoexpbase::Button1Click, &TDoexpbase::Button2Click, &TDoexpbase::Button3Click,  &TDoexpbase::Button4Click,
        &TDoexpbase::Button5Click, &TDoexpbase::Button6Click, &TDoexpbase::Button7Click,  &TDoexpbase::Button8Click,
        &TDoexpbase::Button9Click, &TDoexpbase::Button10Click, &TDoexpbase::Button11Click};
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
    connect(SaveBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(BDummy, &QCheckBox::toggled, this, &TDoexpbase::BDummyClick);
    connect(Bdir, &QCheckBox::toggled, this, &TDoexpbase::BdirClick);
    // A selection by hand; selections from code call IVChange themselves.
    connect(IV, &QComboBox::activated, this, &TDoexpbase::IVChange);
    connect(Escanrate, &QLineEdit::textChanged, this, [this] { EscanrateChange(); });
    connect(Passedseg, &QLineEdit::textChanged, this, &TDoexpbase::PassedsegChange);
}

// --- Creation -------------------------------------------------------------------------------------

void TDoexpbase::FormCreate() {
    rangeSwitchState = 0;
    hwRangeCode = 0;
    if (!(host_ && host_->scriptMode())) uqor_.settodummy();
    uqor_.setPOTMode();
    rangeFullScale = 100;
    rangeNegFullScale = -100;
    Chart1 = tmpContent_.get();
    channelCount = kChannels;
    seriesPerSegment = 1;
    displayDivider = 0;
    tmpContent_->setTextLines(ChartTextId::Title, {QStringLiteral("Click here to enter experiment information")});
    resetOptions();
    initGraph();
    currentUnit = QStringLiteral("uA");
    PaintBox2->update();
    hosted = host_ != nullptr;

    fillRangeList(model_);
    if (const std::optional<int> limit = modelRanges(model_).potentialLimit) setPotentialLimits(-*limit, *limit);

    if (multiChannel()) {
        TOptionModel& o = *options_;
        o.press(OptionControl::SB2);
        o.setChecked(OptionControl::CPmode, false);
        o.setChecked(OptionControl::Cdata1, false);
        o.setChecked(OptionControl::Cdata2, false);
        o.setChecked(OptionControl::cSeldata, false);
        o.set(OptionControl::Times, 4);
        timerRunsMAI_ = true;
        for (auto& filter : channelFilters) filter = std::make_unique<TFilter>();
    }
    setfilter();
}

void TDoexpbase::resetOptions() { options_->resetForTechnique(); }

void TDoexpbase::setPotentialLimits(int minimum, int maximum) {
    for (QSpinBox* spin : {VStartE, VEndE, VUpperE, VLowerE}) spin->setRange(minimum, maximum);
}

void TDoexpbase::fillRangeList(std::uint16_t listModel) {
    IV->clear();
    for (const std::string& label : rangeLabels(listModel)) IV->addItem(QString::fromStdString(label));
    if (IV->currentIndex() < 0 && IV->count() > 0) IV->setCurrentIndex(0);
}

// Each filler lists the ranges of a model family (any model of the family gives its list).
void TDoexpbase::setiv20mAto1pA() { fillRangeList(1); }
void TDoexpbase::setiv5mAto1nA() { fillRangeList(4); }
void TDoexpbase::setiv5mAto1uA() { fillRangeList(8); }
void TDoexpbase::setiv1Ato1pA() { fillRangeList(9); }
void TDoexpbase::setiv5mAto1pA() { fillRangeList(11); }

void TDoexpbase::setfilter() {
    const auto depth = static_cast<unsigned>(std::clamp<std::int64_t>(options_->value(OptionControl::filter1), 0, UINT_MAX));
    Filter1.setDepth(depth);
    Filter1.setEnabled(Filter1.depth() > 4);
    if (!multiChannel()) return;
    for (int c = 0; c < channelCount; ++c) {
        TFilter* filter = channelFilters[static_cast<std::size_t>(c)].get();
        if (!filter) continue;
        if (seriesPerSegment != 0) filter->setDepth(depth);
        filter->setEnabled(filter->depth() > 4);
    }
}

void TDoexpbase::setChannels(const std::array<bool, kChannels>& on) {
    std::uint8_t n = 0;
    channelSeries.fill(0);
    for (int c = 0; c < kChannels; ++c)
        if (on[static_cast<std::size_t>(c)]) channelSeries[static_cast<std::size_t>(c)] = n++;
    seriesPerSegment = n;
}

// --- Current range --------------------------------------------------------------------------------

void TDoexpbase::IVChange() {
    const std::optional<int> code = rangeCodeOfIndex(model_, IV->currentIndex());
    if (!code || IV->currentIndex() < 0) return;
    setIV(static_cast<std::uint8_t>(*code));
}

bool TDoexpbase::setIVs(const QString& label) {
    for (int i = 0; i < IV->count(); ++i) {
        if (IV->itemText(i) != label) continue;
        IV->setCurrentIndex(i);
        IVChange();
        return true;
    }
    return false;
}

void TDoexpbase::setIV(std::uint8_t code) {
    const RangePlan plan = planRange(model_, code);
    if (plan.hardware == 0) return;  // a model without range list of its own
    rangeFullScale = plan.fullScale;

    switch (plan.booster) {
    case BoosterSwitch::None: break;
    case BoosterSwitch::In1A:
    case BoosterSwitch::In10mA:
        uqor_.PWREXOn(0);
        uqor_.PWRPOTmode(0);
        if (plan.booster == BoosterSwitch::In1A)
            uqor_.PWRsetto1A(0);
        else
            uqor_.PWRsetto10mA(0);
        break;
    case BoosterSwitch::Out:
        uqor_.PWREXOff(0);
        uqor_.PWRPOTmode(0);
        uqor_.PWRsetto10mA(0);
        break;
    }
    if (plan.externalRange) {
        uqor_.PWRPOTmode(0);
        uqor_.EXTIVRange(0, *plan.externalRange);
    }
    rangeNegFullScale = -rangeFullScale;

    const auto index = static_cast<std::uint8_t>(plan.hardware - 3);
    if (plan.hardware != hwRangeCode) {
        uqor_.setcurrentrange(index);
        if (plan.doubleGain) uqor_.rangeGain *= 2;
        if (plan.channelRanges)
            for (std::uint8_t ch = 0; ch < kChannels; ++ch) uqor_.setchannelrange(ch, index);
        hwRangeCode = plan.hardware;
        rangeSwitchState = 1;
        Rangetimer.setInterval(150);
        Rangetimer.start();
    }
    if (plan.booster == BoosterSwitch::In1A || plan.booster == BoosterSwitch::In10mA) {
        const double shunt = plan.booster == BoosterSwitch::In10mA ? uqor_.extShunt10mA : uqor_.extShunt1A;
        uqor_.rangeGain = -2 * shunt / uqor_.rExIn * uqor_.rangeRes[2];
    }
    if (plan.resendAlways) uqor_.setcurrentrange(index);

    tmpContent_->setAxisRange(ChartAxisId::Left, -rangeFullScale, rangeFullScale);
    tmpChartZoom();
    if (hosted) {
        if (ChartContent* main = host_->mainChart()) main->setAxisRange(ChartAxisId::Left, -rangeFullScale, rangeFullScale);
        host_->mainChartZoom();
    }
}

void TDoexpbase::RangetimerTimer() {
    if (rangeSwitchState == 1) {
        rangeSwitchState = 2;
        Rangetimer.setInterval(20);
    } else if (rangeSwitchState == 3) {
        rangeSwitchState = 0;
        Rangetimer.stop();
    }
}

// --- Parameters -----------------------------------------------------------------------------------

bool TDoexpbase::checkparam() {
    bool ok = true;
    // The sweep divides by the scan rate: one that is not a number, or not above zero, has no sweep.
    const std::optional<long double> rate = parseScanRate(Escanrate->text().toStdString());
    if (!rate || !(*rate > 0)) ok = false;
    for (const QSpinBox* spin : {VUpperE, VLowerE, VStartE, VEndE, VStartTime, VEndTime})
        if (spin->text().trimmed().isEmpty()) ok = false;
    if (Escanrate->text().trimmed().isEmpty() || IV->currentText().isEmpty()) ok = false;
    if (ok && !(VLowerE->value() < VUpperE->value())) ok = false;
    if (!ok) messages().show({MessageKind::Warning, MessageButtons::Ok, {}, kParametersError});
    return ok;
}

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
        if (!ownOptionDlg_) ownOptionDlg_ = new TOptionDlg(*options_, this);
        ok = prompts().modal("Advanced Options ", [this] { return ownOptionDlg_->exec() == QDialog::Accepted; });
    }
    if (!ok) return;
    setfilter();
    if (Chart1) loaddatatochart(*Chart1);
}

void TDoexpbase::paintWaveform(QPainter& painter, const QRect& area) {
    painter.fillRect(area, Qt::white);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

// --- Chart ----------------------------------------------------------------------------------------

void TDoexpbase::tmpChartZoom() {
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
    if (!Chart1 || !Chart1->legend().visible) return;
    ChartContent& chart = *Chart1;
    const int p = Passedseg->text().trimmed().toInt();
    const int s = seriesPerSegment;
    if (p > 0) {
        for (int i = p * s - 1; i >= p * s - s; --i)
            if (ChartSeries* series = chart.seriesAt(i)) series->setVisible(true);
        const int first = chart.legend().firstItem;
        const int last = host_ && &chart == host_->mainChart() ? host_->mainLegendLastShown() : chart.seriesCount() - 1;
        if (last + 1 < p * s) {
            const int f = p * s - (last - first) - 1;
            chart.setLegendFirstItem(f);
            if (f > 0 && f < p * s)
                for (int i = f - 1; i >= f - s; --i)
                    if (ChartSeries* series = chart.seriesAt(i)) series->setVisible(false);
        }
    } else if (p == 0) {
        chart.setLegendFirstItem(0);
        if (host_) host_->deselectAll();
    }
}

void TDoexpbase::makeLiveSeries() {
    ChartContent& chart = *Chart1;
    const int segments = VSegment->value();
    if (!multiChannel()) {
        const bool single = hosted && !host_->colorEachLine();
        for (int k = 1; k <= segments; ++k) {
            ChartSeries& series = chart.addSeries(QString::number(k));
            series.setPenWidth(2);
            if (single) series.setColor(host_->singleLineColor());
        }
        return;
    }
    std::array<bool, kChannels> on = channelsOn_;
    if (host_)
        for (int c = 0; c < kChannels; ++c)
            on[static_cast<std::size_t>(c)] = host_->channelModes()[static_cast<std::size_t>(c)] != ChannelMode::Off;
    for (int k = 1; k <= segments; ++k)
        for (int c = 0; c < kChannels; ++c) {
            if (!on[static_cast<std::size_t>(c)]) continue;
            ChartSeries& series =
                chart.addSeries(QStringLiteral("CH%1-%2").arg(c, 2, 16, QLatin1Char('0')).arg(k).toUpper());
            series.setPenWidth(2);
            series.setColor(host_ ? host_->channelColor(c) : seriesColor(c));
        }
}

void TDoexpbase::initGraph() {
    if (!Chart1) Chart1 = tmpContent_.get();
    ChartContent& chart = *Chart1;
    ChartContent::UpdateBlock block(chart);
    chart.editAxis(ChartAxisId::Left, [this](ChartAxis& a) {
        a.logarithmic = false;
        a.title = QStringLiteral("Current(") + currentUnit + QLatin1Char(')');
    });
    const bool ownWindowShows = isVisible();
    for (ChartTextId id : {ChartTextId::Title, ChartTextId::SubTitle, ChartTextId::Foot, ChartTextId::SubFoot})
        chart.setTextVisible(id, !ownWindowShows);
    chart.removeAllSeries();
    makeLiveSeries();
    for (ChartContent* store : {ch1_.get(), ch2_.get()})
        for (int i = 0; i < store->seriesCount(); ++i) store->series(i).clear();
    chart.setTextLines(ChartTextId::SubFoot, {});
    chart.setLegendFirstItem(0);
    if (host_) host_->deselectAll();
}

// --- Sweep programme ------------------------------------------------------------------------------

void TDoexpbase::EscanrateChange() {
    const std::optional<long double> rate = parseScanRate(Escanrate->text().toStdString());
    if (!rate) return;
    scanRate = static_cast<double>(*rate);
    if (scanRate > 1000000) {
        scanRate = 1000000;
        const QSignalBlocker quiet(Escanrate);
        Escanrate->setText(QString::number(1000000.0, 'f', 3));
    }
    TOptionModel& o = *options_;
    // With the ADC interval primary the options recompute the DAC interval from it at once.
    o.set(OptionControl::DAinterval, daIntervalForScanRate(scanRate));
    if (scanRate > 0) {
        const std::int64_t step = stepForScanRate(o.value(OptionControl::DAinterval), scanRate);
        o.set(OptionControl::Step, step);
        if (o.pacingMode() == 1) {
            // The pulse techniques keep their own half steps.
            if (techniqueIndex < 4) {
                o.set(OptionControl::Step1, step / 2);
                o.set(OptionControl::Step2, step / 2);
            }
        } else {
            o.set(OptionControl::Step1, step);
            o.set(OptionControl::Step2, step);
        }
    }
    o.setScanrateText(Escanrate->text().toStdString());
}

bool TDoexpbase::SetEXP() {
    const TOptionModel& o = *options_;
    SweepParameters sweep;
    sweep.initial = VStartE->value();
    sweep.final = VEndE->value();
    sweep.upper = VUpperE->value();
    sweep.lower = VLowerE->value();
    sweep.scanRate = scanRate;
    sweep.sweepUp = Bdir->isChecked();
    sweep.middleRepeats = uqor_.middleRepeats;
    SweepPacing pacing;
    pacing.pointInterval = o.pointInterval();
    pacing.stepMultiplier = o.stepMultiplier();
    pacing.step1 = o.value(OptionControl::Step1);
    pacing.step2 = o.value(OptionControl::Step2);
    pacing.times1 = o.value(OptionControl::Times1);
    pacing.times2 = o.value(OptionControl::Times2);
    pacing.timerWord = o.tunit();
    pacing.codesPerMV = uqor_.codesPerMV;
    const SweepProgram p = computeSweep(sweep, pacing);
    uqor_.startCode = p.startCode;
    uqor_.stepA = p.stepA;
    uqor_.stepB = p.stepB;
    uqor_.countA = p.countA;
    uqor_.countB = p.countB;
    uqor_.segPoints = p.segPoints;
    uqor_.segStart = p.segStart;
    uqor_.segStepA = p.segStepA;
    uqor_.segStepB = p.segStepB;
    uqor_.segCountA = p.segCountA;
    uqor_.segCountB = p.segCountB;
    uqor_.segTimerWord = p.segTimerWord;
    return true;
}

bool TDoexpbase::sweepProgramFits() {
    SweepProgram p;
    p.segPoints = uqor_.segPoints;
    const SegmentsToSend plan = segmentsToSend(p, VSegment->value());
    if (plan.tooLong >= 0) {
        static constexpr const char* kNames[] = {"first", "middle", "last"};
        const auto i = static_cast<std::size_t>(plan.tooLong);
        showMessage("The " + std::string(kNames[i]) + " segment of this sweep needs " + std::to_string(uqor_.segPoints[i]) +
                    " points; the instrument holds at most " + std::to_string(kMaxSegmentPoints) +
                    " points a segment. Raise the scan rate or narrow the potential window.");
        return false;
    }
    return true;
}

bool TDoexpbase::sendSweepProgram() {
    if (!sweepProgramFits()) return false;
    SweepProgram p;
    p.segPoints = uqor_.segPoints;
    const SegmentsToSend plan = segmentsToSend(p, VSegment->value());
    const std::uint8_t mode = options_->pacingMode();
    for (std::size_t i = 0; i < 3; ++i) {
        if (!plan.send[i]) continue;
        const std::int32_t repeat = i == 1 ? uqor_.middleRepeats : 1;
        uqor_.Pulse(mode, uqor_.segStart[i], uqor_.segStepA[i], uqor_.segStepB[i],
                    static_cast<std::uint16_t>(uqor_.segCountA[i]), static_cast<std::uint16_t>(uqor_.segCountB[i]),
                    uqor_.segTimerWord[i], static_cast<std::uint32_t>(uqor_.segPoints[i] & 0xFFFF),
                    static_cast<std::uint8_t>(std::clamp(repeat, 0, 255)));
    }
    return true;
}

SweepGeometry TDoexpbase::sweepGeometry() const {
    SweepGeometry g;
    g.segPoints = uqor_.segPoints;
    g.segStart = uqor_.segStart;
    g.segStepA = uqor_.segStepA;
    g.segStepB = uqor_.segStepB;
    g.segments = VSegment->value();
    g.codesPerMV = uqor_.codesPerMV != 0 ? uqor_.codesPerMV : 1;
    g.times = options_->value(OptionControl::Times);
    return g;
}

// --- Acquisition ----------------------------------------------------------------------------------

long double TDoexpbase::currentOfRaw(long double raw) const {
    const std::size_t range = uqor_.currentRange;
    const long double offset = range < uqor_.rangeOffset.size() ? uqor_.rangeOffset[range] : 0.0L;
    long double i = (-raw * 1000000.0L * uqor_.vref / 32768.0L) / uqor_.rangeGain - offset;
    if (model_ == 16 || model_ == 17) {
        // Through the external range unit: its resistor takes the current the instrument sees.
        const std::size_t ext = std::min<std::size_t>(uqor_.extRange, uqor_.extRes.size() - 1);
        const long double r = uqor_.extRes[ext];
        i = i * uqor_.rExIn / r + uqor_.vofsWE * 1000000.0L / r;
    }
    return i;
}

namespace {

// The conversion of a raw code to uA on the selected range, with its constants worked out once a tick:
// the same value as currentOfRaw to a unit in the last place, at a multiplication a sample.
struct CurrentConversion {
    double scale = 0;   // uA per code
    double offset = 0;  // uA
    bool external = false;
    double externalScale = 1, externalOffset = 0;
    double operator()(double raw) const {
        double i = raw * scale - offset;
        if (external) i = i * externalScale + externalOffset;
        return i;
    }
};


// The nearest converter code, ties to even. Through double, whose rounding instruction is fast: a mean
// of whole codes over at most 10,000 samples is either exactly a tie or at least 1/20,000 away from
// one, far more than the precision given up.
std::int16_t roundToCode(long double v) {
    const double d = std::clamp(static_cast<double>(v), -32768.0, 32767.0);
    return static_cast<std::int16_t>(std::lrint(d));
}

}  // namespace

std::optional<TDoexpbase::NewSamples> TDoexpbase::takeNewSamples() {
    const TUSBThread* ring = uqor_.USBRead.get();
    if (!ring) return std::nullopt;
    const std::int64_t last = ring->runSampleCount.load(std::memory_order_acquire);
    std::int64_t first = samplesProcessed_ + 1;
    if (last < first) return std::nullopt;  // nothing new: no live point, the read-outs stay as they were
    if (last - first >= TUSBThread::kRingSize) {
        // More than a ring behind: the oldest of them are overwritten already.
        uqor_.logLine("Acquisition fell " + std::to_string(last - first + 1 - TUSBThread::kRingSize) + " samples behind the ring");
        first = last - TUSBThread::kRingSize + 1;
    }
    samplesProcessed_ = last;
    lastSampleIndex = static_cast<std::int32_t>(last);
    return NewSamples{ring->samples(), first, last};
}

TDoexpbase::SamplingOptions TDoexpbase::samplingOptions() const {
    const TOptionModel& o = *options_;
    return {o.value(OptionControl::ADinterval),
            std::max<std::int64_t>(o.value(OptionControl::Times), 1),
            o.value(OptionControl::Times1),
            o.value(OptionControl::Times2),
            o.value(OptionControl::VData1),
            o.value(OptionControl::VData2),
            o.checked(OptionControl::cSeldata)};
}

void TDoexpbase::acquisitionTick() {
    const std::optional<NewSamples> taken = takeNewSamples();
    if (!taken) return;
    const std::int64_t from = taken->first, W = taken->last;
    const std::int16_t* samples = taken->ring;

    const auto [adInterval, times, times1, times2, vdata1, vdata2, refine] = samplingOptions();
    const bool pacing1 = options_->pacingMode() == 1;
    const std::int64_t P = pacing1 || refine ? times : 2;
    const bool quarter = !pacing1 && !refine;
    const SweepGeometry g = sweepGeometry();
    const bool absolute = techniqueCode == 111;
    const unsigned depth = Filter1.depth();
    const qsizetype half = depth / 2;
    const long double rawScale = 1000000.0L * uqor_.vref / 32768.0L;
    CurrentConversion convert;
    {
        const std::size_t range = uqor_.currentRange;
        convert.scale = static_cast<double>(-rawScale / uqor_.rangeGain);
        convert.offset = range < uqor_.rangeOffset.size() ? uqor_.rangeOffset[range] : 0.0;
        if (model_ == 16 || model_ == 17) {
            const std::size_t ext = std::min<std::size_t>(uqor_.extRange, uqor_.extRes.size() - 1);
            convert.external = true;
            convert.externalScale = uqor_.rExIn / uqor_.extRes[ext];
            convert.externalOffset = uqor_.vofsWE * 1000000.0 / uqor_.extRes[ext];
        }
    }

    ChartSeries& currents = ch1_->series(0);
    ChartSeries& potentials = ch2_->series(0);
    if (from == 1) {
        // The whole programme's samples, so the stores grow once instead of doubling through the run.
        const std::int64_t middleRuns = std::max(uqor_.middleRepeats, 0);
        const std::int64_t expected = (g.segPoints[0] + g.segPoints[1] * middleRuns + g.segPoints[2]) * P;
        if (expected > 0) {
            const auto n = static_cast<qsizetype>(std::min<std::int64_t>(expected + 16, 64'000'000));
            potentials.reserve(n);
            currents.reserve(n);
        }
    }
    tickTimes_.clear();
    tickPotentials_.clear();
    tickCurrentTimes_.clear();
    tickCurrents_.clear();
    qsizetype potentialCount = potentials.count();

    int s = 0;
    long double E = 0;
    for (std::int64_t n = from; n <= W; ++n) {
        const std::int16_t r = samples[(n - 1) % TUSBThread::kRingSize];
        lastRaw = r;
        if (!refine) {
            sampleTime = static_cast<double>(n * adInterval) / 1000000.0;
            s = segmentOfSample(g, n, P);
            E = potentialOfSampleVolts(g, n, s, P, quarter);
            filteredRaw = roundToCode(Filter1.MovingAverage(r));
            long double I;
            switch (rangeSwitchState) {
            case 1: I = heldCurrent; break;
            case 2:
                // The first samples on the new range: the filter forgets the old one.
                for (unsigned k = 0; k < depth; ++k) filteredRaw = roundToCode(Filter1.MovingAverage(r));
                I = convert(r);
                rangeSwitchState = 3;
                break;
            default: I = convert(r); break;
            }
            if (absolute) I = std::fabs(I);
            tickTimes_.push_back(sampleTime);
            tickPotentials_.push_back(static_cast<double>(E));
            if (++potentialCount > half) {
                tickCurrentTimes_.push_back(sampleTime);
                tickCurrents_.push_back(static_cast<double>(I));
            }
            continue;
        }
        // Refine: one result per step of Times samples, the difference of two window means.
        const std::int64_t l = ((n - phaseOrigin) % times + times) % times;
        if (l == vdata1 - 1) refineSum1 = r;
        else if (vdata1 - 1 < l && l < times1 - 1) refineSum1 += r;
        else if (l == times1 - 1) refineSum1 /= static_cast<double>(std::max<std::int64_t>(times1 - vdata1, 1));
        if (l == times1 + vdata2 - 1) refineSum2 = r;
        else if (times1 + vdata2 - 1 < l && l < times - 1) refineSum2 += r;
        if (l != times - 1) continue;
        sampleTime = static_cast<double>(n * adInterval) / 1000000.0;
        s = segmentOfSample(g, n, times);
        refinedPotential = potentialOfSampleVolts(g, n, s, times, false);
        E = refinedPotential;
        const auto refined = [&] {
            const long double mean2 = refineSum2 / static_cast<double>(std::max<std::int64_t>(times2 - vdata2, 1));
            return static_cast<double>(-(mean2 - refineSum1) * rawScale / uqor_.rangeGain);
        };
        switch (rangeSwitchState) {
        case 1: refinedCurrent = heldRefinedCurrent; break;
        case 2:
            refinedCurrent = refined();
            rangeSwitchState = 3;
            break;
        default: refinedCurrent = refined(); break;
        }
        tickTimes_.push_back(sampleTime);
        tickPotentials_.push_back(refinedPotential);
        tickCurrentTimes_.push_back(sampleTime);
        tickCurrents_.push_back(refinedCurrent);
    }
    {
        ChartContent::UpdateBlock potentialBlock(*ch2_);
        ChartContent::UpdateBlock currentBlock(*ch1_);
        potentials.appendPoints(tickTimes_, tickPotentials_);
        currents.appendPoints(tickCurrentTimes_, tickCurrents_);
    }

    long double lastCurrent = currentOfRaw(filteredRaw);
    if (options_->checked(OptionControl::Autorange) && rangeSwitchState == 0 && Chart1) {
        // In refine mode the range follows the refined current, the value the curve shows.
        const long double judged = std::fabs(refine ? static_cast<long double>(refinedCurrent) : lastCurrent);
        const auto hold = [&] {
            heldCurrent = lastCurrent;
            heldRefinedCurrent = refinedCurrent;
        };
        if (judged > 0.9L * Chart1->leftAxis().maximum && IV->currentIndex() >= 2) {
            IV->setCurrentIndex(IV->currentIndex() - 1);
            IVChange();
            hold();
        }
        if (judged < 0.2L * Chart1->leftAxis().maximum && IV->currentIndex() < startRangeIndex) {
            IV->setCurrentIndex(IV->currentIndex() + 1);
            IVChange();
            hold();
        }
    }
    Passedseg->setText(QString::number(s + 1));
    if (absolute) lastCurrent = std::fabs(lastCurrent);

    double shownPotential = static_cast<double>(E);
    double shownCurrent = static_cast<double>(lastCurrent);
    if (!refine) {
        if (!currents.isEmpty() && Chart1) {
            const double potential = potentials.y(currents.count() - 1);
            if (ChartSeries* live = Chart1->seriesAt(s)) live->addXY(potential, shownCurrent);
        }
    } else if (!potentials.isEmpty()) {
        shownPotential = refinedPotential;
        shownCurrent = refinedCurrent;
        if (Chart1)
            if (ChartSeries* live = Chart1->seriesAt(s)) live->addXY(refinedPotential, refinedCurrent);
    }
    showReadouts(shownPotential, shownCurrent);
}

void TDoexpbase::showReadouts(double potential, double current) {
    Edit1->setText(QString::asprintf("%6.4f", potential));
    Edit2->setText(QString::asprintf("%12.4e", current));
    if (hosted) {
        host_->setStatusText(0, QStringLiteral("E(V)=") + Edit1->text());
        host_->setStatusText(1, QStringLiteral("I(uA)=") + Edit2->text());
    }
}

void TDoexpbase::multiChannelTick() {
    const std::optional<NewSamples> taken = takeNewSamples();
    if (!taken) return;
    const std::int64_t from = taken->first, W = taken->last;
    const std::int16_t* samples = taken->ring;

    const auto [adInterval, times, times1, times2, vdata1, vdata2, refine] = samplingOptions();
    const bool absolute = techniqueCode == 111;
    const SweepGeometry g = sweepGeometry();
    const qsizetype half = Filter1.depth() / 2;
    const long double rawScale = 1000000.0L * uqor_.vref / 32768.0L;
    const std::int64_t d = std::max<std::int64_t>(seriesPerSegment, 1);

    int s = 0;
    long double E = 0;
    int lastChannel = 0;
    // The channel of the data word that follows a tag; a data word before any tag has none.
    int channel = -1;
    for (std::int64_t n = from; n <= W; ++n) {
        const std::int16_t word = samples[(n - 1) % TUSBThread::kRingSize];
        if (n % 2 == 1) {
            channel = static_cast<std::uint16_t>(word) >> 8;
            continue;
        }
        if (channel < 0 || channel >= kChannels) continue;
        const auto c = static_cast<std::size_t>(channel);
        lastChannel = channel;
        channelSeen_[c] = true;
        const std::int64_t q = n / 2;
        const int seriesIndex = channelSeries[c];
        ChartSeries* currents = ch1_->seriesAt(seriesIndex);
        ChartSeries* potentials = ch2_->seriesAt(seriesIndex);
        if (!currents || !potentials) continue;
        const long double gain = uqor_.channelGain[c] != 0 ? uqor_.channelGain[c] : 1.0;
        if (!refine) {
            sampleTime = static_cast<double>(q * adInterval) / 1000000.0;
            s = segmentOfSample(g, q, times);
            E = potentialOfSampleVolts(g, q, s, times, false);
            TFilter* filter = channelFilters[c].get();
            filteredRaw = roundToCode(filter ? filter->MovingAverage(word) : word);
            long double I = -filteredRaw * rawScale / gain;
            if (absolute) I = std::fabs(I);
            potentials->addXY(sampleTime, static_cast<double>(E));
            if (potentials->count() > half) currents->addXY(sampleTime, static_cast<double>(I));
            continue;
        }
        const std::int64_t l = (q % times) / d;
        if (l == vdata1 / d) {
            channelSum1[c] = word;
            channelCountN[c] = 1;
        } else if (vdata1 / d < l && l < times1 / d - 1) {
            channelSum1[c] += word;
            ++channelCountN[c];
        }
        if (l + 1 == times1 / d) channelSum1[c] /= std::max(channelCountN[c], 1);
        if (l == (times1 + vdata2) / d) {
            channelSum2[c] = word;
            channelCountN[c] = 1;
        } else if ((times1 + vdata2) / d < l && l < times / d - 1) {
            channelSum2[c] += word;
            ++channelCountN[c];
        }
        if (l + 1 != times / d) continue;
        const double mean2 = channelSum2[c] / std::max(channelCountN[c], 1);
        sampleTime = static_cast<double>(q * adInterval) / 1000000.0;
        s = segmentOfSample(g, q, times);
        refinedPotential = potentialOfSampleVolts(g, q, s, times, false);
        E = refinedPotential;
        channelRefined[c] = static_cast<double>(-(mean2 - channelSum1[c]) * rawScale / gain);
        currents->addXY(sampleTime, channelRefined[c]);
        potentials->addXY(sampleTime, refinedPotential);
        if (Chart1)
            if (ChartSeries* live = Chart1->seriesAt(seriesPerSegment * s + seriesIndex))
                live->addXY(refinedPotential, channelRefined[c]);
    }

    long double lastCurrent = -filteredRaw * rawScale /
                              (uqor_.channelGain[static_cast<std::size_t>(lastChannel)] != 0 ? uqor_.channelGain[static_cast<std::size_t>(lastChannel)] : 1.0);
    Passedseg->setText(QString::number(s + 1));
    if (absolute) lastCurrent = std::fabs(lastCurrent);
    if (!refine && Chart1) {
        for (std::size_t c = 0; c < kChannels; ++c) {
            if (!channelSeen_[c]) continue;
            const ChartSeries* currents = ch1_->seriesAt(channelSeries[c]);
            const ChartSeries* potentials = ch2_->seriesAt(channelSeries[c]);
            if (!currents || !potentials || currents->isEmpty()) continue;
            const qsizetype j = currents->count() - 1;
            if (ChartSeries* live = Chart1->seriesAt(seriesPerSegment * s + channelSeries[c]))
                live->addXY(potentials->y(j), currents->y(j));
        }
    }
    showReadouts(static_cast<double>(E), static_cast<double>(lastCurrent));
}

void TDoexpbase::loaddatatochart(ChartContent& target) {
    const TOptionModel& o = *options_;
    const bool refine = o.checked(OptionControl::cSeldata);
    const std::int64_t times = std::max<std::int64_t>(o.value(OptionControl::Times), 1);
    const SweepGeometry g = sweepGeometry();
    ChartContent::UpdateBlock block(target);
    if (!multiChannel()) {
        const ChartSeries& currents = ch1_->series(0);
        const ChartSeries& potentials = ch2_->series(0);
        if (currents.isEmpty()) return;
        for (int i = 0; i < target.seriesCount(); ++i) target.series(i).clear();
        const unsigned depth = Filter1.depth();
        for (unsigned k = 0; k <= depth; ++k) Filter1.MovingAverage(currents.y(0));
        const std::int64_t b = refine ? 1 : (o.pacingMode() == 1 ? times : 2);
        // One segment's points at a time, so each curve is filled in one go.
        std::vector<std::vector<double>> xs(static_cast<std::size_t>(std::max(target.seriesCount(), 1)));
        std::vector<std::vector<double>> ys(xs.size());
        const qsizetype count = std::min(currents.count(), potentials.count());
        const std::vector<double>& i = currents.yValues();
        const std::vector<double>& e = potentials.yValues();
        for (qsizetype j = 0; j < count; ++j) {
            const int s = std::min<int>(segmentOfSample(g, j, b, true), static_cast<int>(xs.size()) - 1);
            xs[static_cast<std::size_t>(s)].push_back(e[static_cast<std::size_t>(j)]);
            ys[static_cast<std::size_t>(s)].push_back(static_cast<double>(Filter1.MovingAverage(i[static_cast<std::size_t>(j)])));
        }
        for (int s = 0; s < target.seriesCount(); ++s) target.series(s).appendPoints(xs[static_cast<std::size_t>(s)], ys[static_cast<std::size_t>(s)]);
        for (int s = target.seriesCount() - 1; s >= 0; --s)
            if (target.series(s).isEmpty()) target.removeSeries(s);
        return;
    }
    for (int i = 0; i < target.seriesCount(); ++i) target.series(i).clear();
    const std::int64_t b = refine ? 1 : times;
    for (int i = 0; i < ch1_->seriesCount(); ++i) {
        const ChartSeries& currents = ch1_->series(i);
        const ChartSeries* potentials = ch2_->seriesAt(i);
        if (!potentials) continue;
        const qsizetype count = std::min(currents.count(), potentials->count());
        for (qsizetype j = 0; j < count; ++j) {
            const std::int64_t index = refine ? j : j * std::max<int>(seriesPerSegment, 1);
            const int s = segmentOfSample(g, index, b, true);
            if (ChartSeries* series = target.seriesAt(i + seriesPerSegment * s)) series->addXY(potentials->y(j), currents.y(j));
        }
    }
}

void TDoexpbase::FormShow() {
    Chart1 = tmpContent_.get();
    initGraph();
}

void TDoexpbase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!parentWidget())
        if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    FormShow();
}

// --- Run phases -----------------------------------------------------------------------------------

void TDoexpbase::onTimer1() {
    if (timerRunsMAI_)
        MAITimer();
    else
        Timer1Timer();
}

void TDoexpbase::startPhases() {
    runPhase = 0;
    Passedtime->setText(QStringLiteral("0"));
    Passedtimef->setText(QStringLiteral("0"));
    startTime = QDateTime::currentMSecsSinceEpoch();
    if (VStartTime->value() == 0) {
        start1();
        return;
    }
    Timer1.setInterval(1000);
    Timer1.start();
}

void TDoexpbase::resetSampleRing() {
    lastSampleIndex = 0;
    samplesProcessed_ = 0;
    channelSeen_.fill(false);
}

void TDoexpbase::clockTick(void (TDoexpbase::*running)(), bool holdEndsOnlyAtEquality) {
    switch (runPhase) {
    case 0:
        Passedtime->setText(QString::number(textNumber(Passedtime) + 1));
        if (textNumber(Passedtime) == VStartTime->value()) start1();
        break;
    case 1: (this->*running)(); break;
    case 2: {
        Passedtimef->setText(QString::number(textNumber(Passedtimef) + 1));
        const int passed = textNumber(Passedtimef);
        if (holdEndsOnlyAtEquality ? passed == VEndTime->value() : passed >= VEndTime->value()) {
            runPhase = 0;
            StopClick();
        }
        break;
    }
    default: break;
    }
}

void TDoexpbase::Timer1Timer() { clockTick(&TDoexpbase::acquisitionTick, false); }

// The eight-channel models' clock ends the final hold only when the seconds equal the hold time.
void TDoexpbase::MAITimer() { clockTick(&TDoexpbase::multiChannelTick, true); }

void TDoexpbase::start1() {
    runPhase = 1;
    if (host_)
        host_->initchannel(*this);
    else
        setChannels(channelsOn_);
    Timer1.setInterval(100);
    uqor_.StartEXP();
    Timer1.start();
}

void TDoexpbase::endprocess() {
    // The instrument answers a stop with its end reply too; that reply belongs to a run that is over.
    if (runPhase != 1) return;
    // The end reply comes after the programme's last sample: whatever arrived since the last tick is
    // taken now, or the end of every curve would be lost.
    drainSamples();
    uqor_.StopEXP();
    if (VEndTime->text() != QStringLiteral("0")) {
        runPhase = 2;
        Passedtimef->setText(QStringLiteral("0"));
        Timer1.setInterval(1000);
        Timer1.start();
        return;
    }
    StopClick();
}

void TDoexpbase::drainSamples() {
    if (timerRunsMAI_)
        multiChannelTick();
    else
        acquisitionTick();
}

void TDoexpbase::StopClick() {
    // Stopped while running: the samples that came since the last tick are kept too.
    if (runPhase == 1) drainSamples();
    runPhase = 0;
    uqor_.StopEXP();
    if (BCelloff->isChecked()) {
        uqor_.setPAOff();
        uqor_.settodummy();
        if (multiChannel()) {
            for (std::uint8_t ch = 0; ch < kChannels; ++ch) uqor_.SetChannelOff(ch);
            for (std::uint8_t ch = 0; ch < kChannels; ++ch) uqor_.setchannelDAC(ch, 0.0);
        }
        if (model_ == 9 || model_ == 10 || model_ == 16 || model_ == 17) uqor_.PWRCellOff(0);
        if (host_ && host_->highVoltageAutoOn()) {
            uqor_.setDAC12A(0);
            uqor_.setDAC12A(0);
        }
    }
    Startbtn->setEnabled(true);
    SaveBtn->setEnabled(true);
    Timer1.stop();
    lastSampleIndex = uqor_.USBRead ? uqor_.USBRead->writeIndex.load(std::memory_order_acquire) : 0;
    if (Chart1) loaddatatochart(*Chart1);
    tmpChart->requestRedraw();
    if (hosted) {
        host_->setRunButton(QStringLiteral("Run!"), 18);
        host_->clearSelectedSeries();
    }
}

void TDoexpbase::USBOverFlow() { uqor_.StopEXP(); }

// --- Instrument display and service actions -------------------------------------------------------

void TDoexpbase::LCDdisp(double current, double second) {
    const bool time = techniqueCode == 151 || techniqueCode == 152 || techniqueCode == 153 || techniqueCode == 201;
    const std::string line = lcdLine(current, second, time);
    if (LCDTimer.isActive()) return;
    Edit3->setText(QString::fromStdString(line));
    LCDTimer.start();
}

void TDoexpbase::LCDTimerTimer() { uqor_.USBCMD3(208, 6, 85); }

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
    const QByteArray text = Edit3->text().toLatin1().left(16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i) wait(10);
        uqor_.USBCMD3(208, 68, static_cast<std::uint8_t>(text[i]));
    }
}

void TDoexpbase::Button10Click() {
    uqor_.USBRdbulk();
    if (!uqor_.USBRead1) return;
    ChartContent& chart = *tmpContent_;
    if (chart.seriesCount() == 0) chart.addSeries(QStringLiteral("1"));
    ChartSeries& series = chart.series(0);
    const std::int32_t n = uqor_.USBRead1->writeIndex.load(std::memory_order_acquire);
    const std::int16_t* samples = uqor_.USBRead1->samples();
    series.clear();
    for (std::int32_t i = 0; i < n; ++i) series.addXY(i, samples[i]);
}

}  // namespace halvex
