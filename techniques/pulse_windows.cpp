#include "techniques/pulse_windows.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QSpinBox>

#include "engine/expbase_logic.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"
#include "techniques/finished_values.h"
#include "techniques/technique_registry.h"

namespace halvex {

namespace {

// Rows of the measurement grid: the base's (upper, lower, scan rate, segments, range), then the pulse's.
constexpr int kScanrateRow = 2;
constexpr int kPulseERow = 5;
constexpr int kStepERow = 6;
constexpr int kPulseTRow = 7;
constexpr int kStepTRow = 8;
constexpr int kFrequencyRow = 9;

// The Greek letters of the labels. The bench's own forms write "D" and "t" in a symbol face; here the
// letters themselves, in a serif face that has them (fontconfig finds one, DejaVu Serif on a plain
// Linux desktop).
QFont greekFont(const QFont& base) {
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() : 9);
    return font;
}

QLabel* greek(QChar letter, const char* name, QWidget* parent, std::vector<QLabel*>& all) {
    auto* label = new QLabel(QString(letter), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(greekFont(label->font()));
    all.push_back(label);
    return label;
}

// A caption of labels side by side, without gaps.
QWidget* caption(QWidget* parent, std::initializer_list<QWidget*> pieces) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (QWidget* piece : pieces) {
        piece->setParent(box);
        row->addWidget(piece);
    }
    row->addStretch(1);
    return box;
}

constexpr QChar kDelta(0x0394);
constexpr QChar kTau(0x03C4);

// --- Preview ------------------------------------------------------------------------------------------
// The pulse train on its staircase: each step 8 px up, each pulse 16 px above its step; the cyclic
// windows' staircase rises, falls and rises again. The first step is drawn wider, to carry the labels of
// its period (ts), its pulse (Ep, tp) and its step height (Es). The square wave's pulse is half its step.
void paintPulseSketch(QPainter& painter, const QRect& area, bool cyclic, bool square) {
    painter.save();
    QFont font(QStringLiteral("Times"));
    font.setStyleHint(QFont::Serif);
    font.setPointSize(7);
    painter.setFont(font);
    painter.translate(area.topLeft() + QPointF(4, 0));
    const double y0 = area.height() / 2.0;
    const QFontMetricsF metrics(font);
    const auto label = [&](const char* text, double x, double y) {
        painter.setPen(Qt::black);
        painter.drawText(QPointF(x, y + metrics.ascent()), QString::fromLatin1(text));
    };
    const auto mark = [&](double x, double y1, double y2) {
        painter.setPen(QPen(QColor(0, 0x80, 0), 1));
        painter.drawLine(QPointF(x, y1), QPointF(x, y2));
    };
    painter.setRenderHint(QPainter::Antialiasing, false);
    constexpr double kStepHeight = 8, kPulseHeight = 16, kHold = 16;
    const double stepWidth = cyclic ? 10 : 13;
    const double firstWidth = 28;
    const double pulseShare = square ? 0.5 : 0.35;
    const double base = cyclic ? y0 + 8 : y0 + 30;
    QPolygonF line;
    double x = 0, level = base;
    line << QPointF(x, level);
    x += kHold;
    line << QPointF(x, level);
    const double ti = x;
    const int directions[] = {1, -1, 1};
    const int stepsPerRun = cyclic ? 4 : 7;
    const int runs = cyclic ? 3 : 1;
    for (int r = 0; r < runs; ++r) {
        const int sign = directions[r];
        for (int k = 0; k < stepsPerRun; ++k) {
            const double width = r == 0 && k == 0 ? firstWidth : stepWidth;
            const double pulseStart = x + width * (1 - pulseShare);
            line << QPointF(pulseStart, level) << QPointF(pulseStart, level - sign * kPulseHeight)
                 << QPointF(x + width, level - sign * kPulseHeight);
            level -= sign * kStepHeight;
            x += width;
            line << QPointF(x, level);
        }
    }
    const double tf = x;
    x += kHold;
    line << QPointF(x, level);
    painter.setPen(QPen(Qt::red, 1));
    painter.drawPolyline(line);

    // The holds, then the first step's period.
    mark(0, base, base + 12);
    mark(ti, base, base + 12);
    mark(tf, level, level - 12);
    mark(x, level, level - 12);
    const double p0 = ti, p1 = ti + firstWidth, pulseStart = p1 - firstWidth * pulseShare;
    mark(p1, base + 2, base + 12);
    label("Ei", 0, base - 12);
    label("ti", 5, base + 1);
    label("ts", p0 + 8, base + 1);
    label("tp", pulseStart + 1, base - kPulseHeight - 11);
    label("Ep", pulseStart - 12, base - 13);
    label("Es", p1 + 1, base - 7);
    label("Ef", x - 11, level + 1);
    label("tf", tf + 5, level - 13);
    painter.restore();
}

}  // namespace

// --- TDoexpdpcv ---------------------------------------------------------------------------------------

TDoexpdpcv::TDoexpdpcv(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpCV(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Differential Pulse Cyclic Voltammetry"));
    techniqueIndex = technique::DPCV;
    QWidget* frame = measurementGrid()->parentWidget();
    VpulseE = makeSpin(QStringLiteral("VpulseE"), 50000, kPulseERange.minimum, kPulseERange.maximum, frame);
    VstepE = makeSpin(QStringLiteral("VstepE"), 10000, kStepERange.minimum, kStepERange.maximum, frame);
    VpulseT = makeSpin(QStringLiteral("VpulseT"), 40000, kPulseTRange.minimum, kPulseTRange.maximum, frame);
    Vstept = makeSpin(QStringLiteral("Vstept"), 100000, kStepTRange.minimum, kStepTRange.maximum, frame);
    Vstept->setSingleStep(1000);

    if (QLayoutItem* item = measurementGrid()->itemAtPosition(kScanrateRow, 0))
        scanRateLabel = item->widget();
    pulseELabel = new QLabel(QStringLiteral("Ep (uV)"), frame);
    pulseELabel->setObjectName(QStringLiteral("LabelEp"));
    QGridLayout* grid = measurementGrid();
    grid->addWidget(caption(frame, {greek(kDelta, "LabelDeltaEp", frame, greekLabels), pulseELabel}),
                    kPulseERow, 0);
    grid->addWidget(VpulseE, kPulseERow, 1, 1, 2);
    grid->addWidget(caption(frame, {greek(kDelta, "LabelDeltaEs", frame, greekLabels),
                                    new QLabel(QStringLiteral("Es (uV)"), frame)}),
                    kStepERow, 0);
    grid->addWidget(VstepE, kStepERow, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("tp (us)"), frame), kPulseTRow, 0);
    grid->addWidget(VpulseT, kPulseTRow, 1, 1, 2);
    grid->addWidget(caption(frame, {greek(kTau, "LabelTau", frame, greekLabels),
                                    new QLabel(QStringLiteral(" (us)"), frame)}),
                    kStepTRow, 0);
    grid->addWidget(Vstept, kStepTRow, 1, 1, 2);

    // The single sweep's scan-rate caption: ΔEs/τ, the staircase's rate.
    stairRateCaption = caption(
        frame,
        {greek(kDelta, "LabelDeltaRate", frame, greekLabels), new QLabel(QStringLiteral("Es/"), frame),
         greek(kTau, "LabelTauRate", frame, greekLabels), new QLabel(QStringLiteral(" (mV/s)"), frame)});
    stairRateCaption->setObjectName(QStringLiteral("StairRateCaption"));
    grid->addWidget(stairRateCaption, kScanrateRow, 0);
    stairRateCaption->hide();

    Bevel5 = new QFrame(this);
    Bevel5->setObjectName(QStringLiteral("Bevel5"));
    Bevel5->setFrameShape(QFrame::Panel);
    Bevel5->setFrameShadow(QFrame::Raised);
    Bevel5->hide();

    // The cyclic pulse train runs wider than the sweep sketch.
    PaintBox2->setFixedWidth(200);

    // The staircase's scan rate is computed here, not typed.
    Escanrate->setReadOnly(true);
    hideRow(kScanrateRow);

    for (QSpinBox* spin : {VpulseE, VstepE, VpulseT, Vstept})
        connect(spin, &QSpinBox::valueChanged, this, [this] { VpulseEChange(); });
    // The vertices' axis and the directions they allow follow the upper vertex as it is edited.
    connect(VUpperE, &QSpinBox::valueChanged, this, [this] { VUpperEChange(); });
    // The range list's own handler runs first (connected in the base), then the mapping.
    connect(IV, &QComboBox::activated, this, [this] { VpulseEChange(); });
    disconnect(BOption, &QPushButton::clicked, this, &TDoexpbase::BOptionClick);
    connect(BOption, &QPushButton::clicked, this, &TDoexpdpcv::BOptionClick);
}

void TDoexpdpcv::hideRow(int row) {
    QGridLayout* grid = measurementGrid();
    for (int column = 0; column < grid->columnCount(); ++column)
        if (QLayoutItem* item = grid->itemAtPosition(row, column))
            if (QWidget* widget = item->widget()) widget->hide();
}

void TDoexpdpcv::FormCreate() {
    {
        // The cyclic window's defaults that differ here come before its creation derives from them.
        const QSignalBlocker a(VStartE), b(VEndE), c(VLowerE);
        VStartE->setValue(300);
        VEndE->setValue(1000);
        VLowerE->setValue(-900);
    }
    Bdir->setChecked(false);
    TDoexpCV::FormCreate();
    techniqueCode = 116;
    pulseSampling(options());
    VpulseT->setSingleStep(1000);
    Vstept->setSingleStep(1000);
    VpulseEChange();
    options().set(OptionControl::filter1, 4);
    VUpperEChange();
}

int TDoexpdpcv::mappingTechnique() const {
    if (techniqueCode == 113) return technique::DPV;
    if (techniqueCode == 116) return technique::DPCV;
    return techniqueIndex;
}

void TDoexpdpcv::VpulseEChange() {
    // The scan rate written here is the staircase's: in a square-wave window (whose creation runs this
    // with the differential code) it must not start the frequency handler in the middle of the mapping.
    const Nesting nested(mapping_);
    PulseSettings p = pulseSettings();
    applyPulseOptions(mappingTechnique(), model(), IV->currentIndex(), options(), p);
    if (Escanrate->text().toStdString() != p.sweep.scanRate)
        Escanrate->setText(QString::fromStdString(p.sweep.scanRate));
}

void TDoexpdpcv::IVChange() {
    TDoexpbase::IVChange();
    VpulseEChange();
}

void TDoexpdpcv::BOptionClick() {
    TOptionModel& o = options();
    const int increment = static_cast<int>(o.value(OptionControl::ADinterval));
    VpulseT->setSingleStep(std::max(increment, 1));
    Vstept->setSingleStep(std::max(increment, 1));
    VpulseT->setValue(static_cast<int>(o.value(OptionControl::DAinterval2)));
    Vstept->setValue(
        static_cast<int>(o.value(OptionControl::DAinterval2) + o.value(OptionControl::DAinterval1)));
    TDoexpbase::BOptionClick();
}

PulseSettings TDoexpdpcv::pulseSettings() {
    PulseSettings p;
    p.sweep = settings();
    p.pulseE = VpulseE->value();
    p.stepE = VstepE->value();
    p.pulseT = VpulseT->value();
    p.stepT = Vstept->value();
    if (const auto* sw = qobject_cast<const TDoexpSWCV*>(this)) p.frequency = sw->EFreq->text().toStdString();
    if (const auto* sw = qobject_cast<const TDoexpSWV*>(this)) p.frequency = sw->EFreq->text().toStdString();
    return p;
}

void TDoexpdpcv::applyPulseSettings(const PulseSettings& p, const std::vector<PulseField>& fields) {
    QLineEdit* frequency = nullptr;
    if (auto* sw = qobject_cast<TDoexpSWCV*>(this)) frequency = sw->EFreq;
    if (auto* sw = qobject_cast<TDoexpSWV*>(this)) frequency = sw->EFreq;
    std::vector<SweepField> shared;
    for (PulseField field : fields) {
        switch (field) {
            case PulseField::InitialE:
                VStartE->setValue(p.sweep.initialE);
                break;
            case PulseField::FinalE:
                VEndE->setValue(p.sweep.finalE);
                break;
            case PulseField::UpperE:
                VUpperE->setValue(p.sweep.upperE);
                break;
            case PulseField::LowerE:
                VLowerE->setValue(p.sweep.lowerE);
                break;
            case PulseField::QuietTime:
                VStartTime->setValue(p.sweep.quietTime);
                break;
            case PulseField::HoldTime:
                VEndTime->setValue(p.sweep.holdTime);
                break;
            case PulseField::PulseE:
                VpulseE->setValue(p.pulseE);
                break;
            case PulseField::PulseT:
                VpulseT->setValue(p.pulseT);
                break;
            case PulseField::StepE:
                VstepE->setValue(p.stepE);
                break;
            case PulseField::StepT:
                Vstept->setValue(p.stepT);
                break;
            case PulseField::Frequency:
                if (frequency) frequency->setText(QString::fromStdString(p.frequency));
                break;
            case PulseField::ScanRate:
                Escanrate->setText(QString::fromStdString(p.sweep.scanRate));
                break;
            case PulseField::Segments:
                VSegment->setValue(p.sweep.segments);
                break;
            case PulseField::CurrentRange: {
                const QString label = QString::fromStdString(p.sweep.currentRange);
                for (int i = IV->count() - 1; i >= 0; --i) {
                    if (IV->itemText(i) != label) continue;
                    IV->setCurrentIndex(i);
                    IVChange();
                    break;
                }
                break;
            }
            case PulseField::FilterDepth:
                options().set(OptionControl::filter1, p.sweep.filterDepth);
                break;
        }
    }
}

bool TDoexpdpcv::LoadParams(const QStringList& lines) {
    std::vector<std::string> text;
    for (const QString& line : lines) text.push_back(line.toStdString());
    PulseSettings p = pulseSettings();
    std::vector<PulseField> fields;
    std::string error;
    const bool ok = readPulseSummary(techniqueIndex, text, p, &fields, &error);
    // What was read before a bad number stays applied, as line after line would have been.
    applyPulseSettings(p, fields);
    followCurveDirection();
    if (!ok) showMessage(error);
    return ok;
}

QStringList TDoexpdpcv::pulseSummaryLines() {
    QStringList lines;
    for (const std::string& line : pulseSummary(techniqueIndex, pulseSettings(), timeLine().toStdString()))
        lines << QString::fromStdString(line);
    return lines;
}

void TDoexpdpcv::writeSummary(ChartContent& chart) {
    chart.setTextLines(ChartTextId::SubTitle, pulseSummaryLines());
}

void TDoexpdpcv::StartbtnClick() {
    commitTypedValues(*this);
    // The square-wave timing of the frequency and the scan rate shown, whatever was typed before: a
    // frequency refused now starts nothing.
    if (square_ && !squareWaveChange(findChild<QLineEdit*>(QStringLiteral("EFreq")))) {
        run().refuse();
        return;
    }
    // The scan rate shown again for the mapping the started run uses.
    // The differential pulse cyclic start is the cyclic one unchanged: the sampling windows set in the
    // options dialog stay as they are.
    if (startRun() && techniqueIndex != technique::DPCV) VpulseEChange();
}

std::optional<RunRequest> TDoexpdpcv::runRequest(double* rate, std::string* problem) {
    return pulseRunRequest(techniqueIndex, pulseSettings(), options(), uqor(), model(), rate, problem);
}

void TDoexpdpcv::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    paintPulseSketch(painter, area, !singleSweep, square_);
}

// --- TDoexpdpv ----------------------------------------------------------------------------------------

TDoexpdpv::TDoexpdpv(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpdpcv(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Differential Pulse Voltammetry"));
    techniqueIndex = technique::DPV;
    singleSweep = true;
    useLinearLayout(1);
    // The staircase's rate, read-only, under its own caption.
    for (QWidget* w : {static_cast<QWidget*>(Escanrate), stairRateCaption}) w->show();
    connect(VStartE, &QSpinBox::valueChanged, this, &TDoexpdpv::VStartEChange);
    connect(VEndE, &QSpinBox::valueChanged, this, &TDoexpdpv::VStartEChange);
}

void TDoexpdpv::FormCreate() {
    TDoexpdpcv::FormCreate();
    Bdir->setChecked(true);
    techniqueCode = 113;
    VStartEChange();
}

void TDoexpdpv::VStartEChange() { followInitialAndFinal(); }

// --- Square wave --------------------------------------------------------------------------------------

QLineEdit* TDoexpdpcv::addSquareWaveControls() {
    QWidget* frame = measurementGrid()->parentWidget();
    // The amplitude takes the pulse height's control; the frequency and the scan rate give the rest.
    square_ = true;
    pulseELabel->setText(QStringLiteral("E sw (uV)"));
    greekLabels.front()->hide();
    hideRow(kStepERow);
    hideRow(kPulseTRow);
    hideRow(kStepTRow);
    auto* frequency = new QLineEdit(QStringLiteral("20"), frame);
    frequency->setObjectName(QStringLiteral("EFreq"));
    measurementGrid()->addWidget(new QLabel(QStringLiteral("F sw (Hz)"), frame), kFrequencyRow, 0);
    measurementGrid()->addWidget(frequency, kFrequencyRow, 1, 1, 2);
    Escanrate->setReadOnly(false);
    if (scanRateLabel) scanRateLabel->show();
    Escanrate->show();
    stairRateCaption->hide();
    // The scan rate's own change is the frequency handler here (the start still runs the scan-rate step).
    disconnect(Escanrate, &QLineEdit::textChanged, this, nullptr);
    onFinishedText(Escanrate, this, [this, frequency] { squareWaveChange(frequency); });
    onFinishedText(frequency, this, [this, frequency] { squareWaveChange(frequency); });
    return frequency;
}

bool TDoexpdpcv::squareWaveChange(QLineEdit* frequency) {
    // Not from inside the mapping, nor from its own changes of the times and the step.
    if (!frequency || mapping_ > 0 || squareWave_ > 0) return true;
    const Nesting nested(squareWave_);
    PulseSettings p = pulseSettings();
    p.frequency = frequency->text().toStdString();
    const std::string refused =
        applySquareWaveTiming(techniqueIndex, model(), IV->currentIndex(), options(), p);
    if (!refused.empty()) {
        showMessage(refused);
        return false;
    }
    if (p.frequency.empty()) return true;
    // Each change runs the mapping, as the controls' own change handlers do.
    VpulseT->setValue(p.pulseT);
    Vstept->setValue(p.stepT);
    if (const std::optional<long double> rate = parseScanRate(p.sweep.scanRate))
        scanRate = static_cast<double>(*rate);
    VstepE->setValue(p.stepE);
    VpulseEChange();
    return true;
}

TDoexpSWCV::TDoexpSWCV(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpdpcv(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Squre Wave Cyclic Voltammetry"));
    techniqueIndex = technique::SWCV;
    EFreq = addSquareWaveControls();
}

void TDoexpSWCV::FormCreate() {
    TDoexpdpcv::FormCreate();
    techniqueCode = 106;
    VFreqChange();
}

void TDoexpSWCV::VFreqChange() { squareWaveChange(EFreq); }

TDoexpSWV::TDoexpSWV(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpdpv(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Squre Wave Voltammetry"));
    techniqueIndex = technique::SWV;
    EFreq = addSquareWaveControls();
}

void TDoexpSWV::FormCreate() {
    TDoexpdpv::FormCreate();
    techniqueCode = 105;
    VStartEChange();
    VFreqChange();
}

void TDoexpSWV::VFreqChange() { squareWaveChange(EFreq); }

}  // namespace halvex
