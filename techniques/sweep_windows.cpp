#include "techniques/sweep_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/expbase_logic.h"
#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"
#include "techniques/finished_values.h"
#include "techniques/pulse_settings.h"

namespace halvex {

namespace {

// Rows of the measurement grid.
constexpr int kUpperRow = 0;
constexpr int kLowerRow = 1;
constexpr int kScanrateRow = 2;
constexpr int kSegmentsRow = 3;
constexpr int kStepERow = 5;
constexpr int kStepTRow = 6;

bool timeOnXAxis(std::int32_t code) { return code == 151 || code == 152 || code == 153 || code == 201; }

// --- Preview sketches ------------------------------------------------------------------------------
// Coordinates follow the paint box's own: x from the left edge, y about the box's middle m. A sketch
// is drawn for an upward first sweep; a downward one is its mirror image about m.

struct SketchLabel {
    QString text;
    double x, y;  // top-left corner of the text
};

struct TimeMark {
    double x, y1, y2;
};

struct Sketch {
    std::vector<QPolygonF> lines;  // the potential programme, red
    std::vector<TimeMark> marks;   // the holds' time spans, green
    std::vector<SketchLabel> labels;
};

// Stairs from the last point of `line` to `to`: each step jumps the potential, then holds it.
void addStairs(QPolygonF& line, QPointF to, int steps) {
    const QPointF from = line.back();
    const QPointF step = (to - from) / steps;
    for (int i = 1; i <= steps; ++i) {
        line << QPointF(from.x() + step.x() * (i - 1), from.y() + step.y() * i);
        line << QPointF(from.x() + step.x() * i, from.y() + step.y() * i);
    }
}

void mirror(Sketch& sketch, double m, double textHeight) {
    for (QPolygonF& line : sketch.lines)
        for (QPointF& p : line) p.setY(2 * m - p.y());
    for (TimeMark& mark : sketch.marks) {
        mark.y1 = 2 * m - mark.y1;
        mark.y2 = 2 * m - mark.y2;
    }
    for (SketchLabel& label : sketch.labels) label.y = 2 * m - label.y - textHeight;
}

// The small serif face the cyclic and staircase sketches label with, as the bench handbooks draw them.
QFont sketchFont() {
    QFont font(QStringLiteral("Times"));
    font.setStyleHint(QFont::Serif);
    font.setPointSize(7);
    return font;
}

void drawSketch(QPainter& painter, const Sketch& sketch) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::red, 1));
    for (const QPolygonF& line : sketch.lines) painter.drawPolyline(line);
    painter.setPen(QPen(QColor(0, 0x80, 0), 1));
    for (const TimeMark& mark : sketch.marks)
        painter.drawLine(QPointF(mark.x, mark.y1), QPointF(mark.x, mark.y2));
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(painter.font());
    for (const SketchLabel& label : sketch.labels)
        painter.drawText(QPointF(label.x, label.y + metrics.ascent()), label.text);
    painter.restore();
}

// The sketches start a few pixels in from the frame, so the first time mark does not sit on it.
constexpr double kSketchInset = 4;

// The cyclic programme: initial hold, first vertex, the repeated middle run, second vertex, final
// hold. `stairs` draws each ramp as steps.
Sketch cyclicSketch(double m, bool stairs, bool up) {
    Sketch s;
    QPolygonF first;
    first << QPointF(0, m + 10) << QPointF(20, m + 10);
    QPolygonF last;
    last << QPointF(98, m);
    if (stairs) {
        addStairs(first, QPointF(60, m - 30), 2);
        addStairs(first, QPointF(90, m), 2);
        addStairs(last, QPointF(128, m + 30), 2);
        addStairs(last, QPointF(168, m - 10), 2);
    } else {
        first << QPointF(60, m - 30) << QPointF(90, m);
        last << QPointF(128, m + 30) << QPointF(168, m - 10);
    }
    last << QPointF(188, m - 10);
    s.lines = {first, last};
    s.marks = {{0, m + 10, m + 25}, {20, m + 10, m + 25}, {168, m - 10, m - 25}, {188, m - 10, m - 25}};
    // A downward first sweep meets the lower vertex first; the cyclic sketch then names its start and end
    // as the bench handbooks do (Es/ts, Ee/te), while the staircase keeps Es/ts for its steps.
    const bool renamed = !up && !stairs;
    const auto text = [](const char* t) { return QString::fromLatin1(t); };
    s.labels = {{text(renamed ? "Es" : "Ei"), 0, m - 5},   {text(renamed ? "ts" : "ti"), 5, m + 15},
                {text(up ? "Ehi" : "Elo"), 55, m - 42},    {text("ss"), 90, m - 7},
                {text(up ? "Elo" : "Ehi"), 123, m + 32},   {text(renamed ? "Ee" : "Ef"), 183, m - 8},
                {text(renamed ? "te" : "tf"), 173, m - 25}};
    if (stairs) {
        // The first step of the first ramp: its height beside the jump, its duration over the hold.
        s.labels.push_back({text("Es"), 23, m - 7});
        s.labels.push_back({text("ts"), 24, m - 24});
    }
    return s;
}

// The linear programme: initial hold, one sweep, final hold.
Sketch linearSketch(double m, bool stairs, bool) {
    Sketch s;
    QPolygonF line;
    line << QPointF(15, m + 25) << QPointF(35, m + 25);
    if (stairs)
        addStairs(line, QPointF(155, m - 30), 5);
    else
        line << QPointF(155, m - 30);
    line << QPointF(175, m - 30);
    s.lines = {line};
    s.marks = {{15, m + 25, m + 40}, {35, m + 25, m + 40}, {155, m - 30, m - 45}, {175, m - 30, m - 45}};
    s.labels = {{QStringLiteral("Ei"), 15, m + 13},
                {QStringLiteral("ti"), 21, m + 27},
                {QStringLiteral("Ef"), 163, m - 28},
                {QStringLiteral("tf"), 161, m - 45}};
    if (stairs) {
        // The third step: 24 px long, 11 px high, starting at x = 83.
        s.labels.push_back({QStringLiteral("Es"), 85, m - 2});
        s.labels.push_back({QStringLiteral("ts"), 88, m - 25});
    }
    return s;
}

void paintSketch(QPainter& painter, const QRect& area, Sketch (*make)(double, bool, bool), bool stairs,
                 bool up, const QFont* font) {
    painter.save();
    if (font) painter.setFont(*font);
    const double m = area.height() / 2;
    Sketch sketch = make(m, stairs, up);
    if (!up) mirror(sketch, m, QFontMetricsF(painter.font()).height());
    painter.translate(area.topLeft() + QPointF(kSketchInset, 0));
    drawSketch(painter, sketch);
    painter.restore();
}

}  // namespace

// --- TDoexpCV --------------------------------------------------------------------------------------

TDoexpCV::TDoexpCV(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpbase(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Cyclic Voltammetry"));
    techniqueIndex = 0;
    // The cyclic sketch runs to x = 188 plus its last label.
    PaintBox2->setFixedWidth(200);
    Pretreat = new QCheckBox(QStringLiteral("Pretreat"), RadioGroup2);
    Pretreat->setObjectName(QStringLiteral("Pretreat"));
    if (auto* grid = qobject_cast<QGridLayout*>(RadioGroup2->layout())) grid->addWidget(Pretreat, 3, 0);
    connect(Pretreat, &QCheckBox::toggled, this, &TDoexpCV::PretreatClick);
}

TDoexpCV::~TDoexpCV() = default;

void TDoexpCV::FormCreate() {
    TDoexpbase::FormCreate();
    EscanrateChange();
    VUpperEChange();
    techniqueCode = 101;
}

void TDoexpCV::VUpperEChange() {
    if (!VUpperE->text().isEmpty()) upperV = VUpperE->value() / 1000.0;
    if (!VLowerE->text().isEmpty()) lowerV = VLowerE->value() / 1000.0;
    // The direction the vertices leave is the settings' rule, which every run path applies as well.
    SweepSettings s;
    s.initialE = VStartE->value();
    s.upperE = VUpperE->value();
    s.lowerE = VLowerE->value();
    s.sweepUp = Bdir->isChecked();
    const bool free = applyVertexRule(s);
    Bdir->setEnabled(free);
    Bdir->setChecked(s.sweepUp);
    if (!timeOnXAxis(techniqueCode)) {
        ChartContent& chart = Chart1 ? *Chart1 : tmpContent();
        chart.setAxisRange(ChartAxisId::Bottom, lowerV, upperV);
    }
}

// The companion window of the box: the host knows which one the model has.
void TDoexpCV::PretreatClick() {
    if (host()) host()->pretreatBoxChanged(frameGeometry(), Pretreat->isChecked());
}

void TDoexpCV::showEvent(QShowEvent* event) {
    TDoexpbase::showEvent(event);
    PretreatClick();
}

QString TDoexpCV::timeLine() const {
    return QStringLiteral("Time:") +
           QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
}

QStringList TDoexpCV::summaryLines() {
    QStringList lines;
    for (const std::string& line : sweepSummary(techniqueIndex, settings(), timeLine().toStdString()))
        lines << QString::fromStdString(line);
    return lines;
}

SweepSettings TDoexpCV::settings() {
    SweepSettings s;
    s.initialE = VStartE->value();
    s.finalE = VEndE->value();
    s.upperE = VUpperE->value();
    s.lowerE = VLowerE->value();
    s.scanRate = Escanrate->text().toStdString();
    s.segments = VSegment->value();
    s.currentRange = IV->currentText().toStdString();
    s.quietTime = VStartTime->value();
    s.holdTime = VEndTime->value();
    if (const auto* staircase = qobject_cast<const TDoexpscv*>(this)) {
        s.stepPotential = staircase->Vstepe->value();
        s.stepTime = staircase->VStepT->value();
    }
    s.sweepUp = Bdir->isChecked();
    s.dummy = BDummy->isChecked();
    s.cellOff = BCelloff->isChecked();
    s.filterDepth = options().value(OptionControl::filter1);
    return s;
}

void TDoexpCV::applySettings(const SweepSettings& s, const std::vector<SweepField>& fields) {
    auto* staircase = qobject_cast<TDoexpscv*>(this);
    for (SweepField field : fields) {
        switch (field) {
            case SweepField::InitialE:
                VStartE->setValue(s.initialE);
                break;
            case SweepField::FinalE:
                VEndE->setValue(s.finalE);
                break;
            case SweepField::UpperE:
                VUpperE->setValue(s.upperE);
                break;
            case SweepField::LowerE:
                VLowerE->setValue(s.lowerE);
                break;
            case SweepField::ScanRate:
                Escanrate->setText(QString::fromStdString(s.scanRate));
                break;
            case SweepField::Segments:
                VSegment->setValue(s.segments);
                break;
            case SweepField::StepPotential:
                if (staircase) staircase->Vstepe->setValue(s.stepPotential);
                break;
            case SweepField::StepTime:
                if (staircase) staircase->VStepT->setValue(s.stepTime);
                break;
            case SweepField::CurrentRange: {
                // Some models list a caption twice (the booster's ranges repeat the internal ones): the last
                // one is the range the summary was written from.
                const QString caption = QString::fromStdString(s.currentRange);
                for (int i = IV->count() - 1; i >= 0; --i) {
                    if (IV->itemText(i) != caption) continue;
                    IV->setCurrentIndex(i);
                    IVChange();
                    break;
                }
                break;
            }
            case SweepField::FilterDepth:
                options().set(OptionControl::filter1, s.filterDepth);
                break;
            case SweepField::QuietTime:
                VStartTime->setValue(s.quietTime);
                break;
            case SweepField::HoldTime:
                VEndTime->setValue(s.holdTime);
                break;
        }
    }
}

bool TDoexpCV::LoadParams(const QStringList& lines) {
    std::vector<std::string> text;
    for (const QString& line : lines) text.push_back(line.toStdString());
    SweepSettings s = settings();
    std::vector<SweepField> fields;
    std::string error;
    const bool ok = readSweepSummary(techniqueIndex, text, s, &fields, &error);
    // What was read before a bad number stays applied, as line after line would have been.
    applySettings(s, fields);
    followCurveDirection();
    if (!ok) showMessage(error);
    return ok;
}

void TDoexpCV::followCurveDirection() {
    const bool cyclic =
        isPulseTechnique(techniqueIndex) ? !pulseIsSingle(techniqueIndex) : !sweepIsLinear(techniqueIndex);
    if (!cyclic || !Chart1 || Chart1->seriesCount() == 0) return;
    const ChartSeries& curve = Chart1->series(0);
    // The first potential and the first that differs from it are enough.
    std::optional<double> first;
    for (qsizetype i = 0; i < curve.count(); ++i) {
        const double e = curve.x(i);
        if (!std::isfinite(e)) continue;
        if (!first) {
            first = e;
        } else if (const std::optional<bool> up = firstDirectionOfCurve({*first, e})) {
            Bdir->setChecked(*up);
            break;
        }
    }
    VUpperEChange();
}

void TDoexpCV::initGraph() {
    TDoexpbase::initGraph();
    ChartContent& chart = *Chart1;
    chart.editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.title = QStringLiteral("Potential(V)"); });
    writeSummary(chart);
    tmpChart->requestRedraw();
    VUpperEChange();
}

void TDoexpCV::writeSummary(ChartContent& chart) {
    chart.setTextLines(ChartTextId::SubTitle, summaryLines());
}

void TDoexpCV::StartbtnClick() { startRun(); }

std::optional<RunRequest> TDoexpCV::runRequest(double* rate, std::string* problem) {
    return sweepRunRequest(techniqueIndex, settings(), options(), uqor(), model(), rate, problem);
}

bool TDoexpCV::startRun() {
    commitTypedValues(*this);
    setfilter();
    if (!checkparam()) {
        run().refuse();
        return false;
    }
    // The programme is worked out before anything at all is sent, from the settings as a headless run
    // works it out; one the instrument cannot hold is refused by the run with its reason.
    double rate = scanRate;
    std::string problem;
    std::optional<RunRequest> request = runRequest(&rate, &problem);
    if (!request) {
        messages().show({MessageKind::Warning, MessageButtons::Ok, {}, parametersErrorText(problem)});
        run().refuse();
        return false;
    }
    scanRate = rate;
    run().geometry = request->programme.geometry;
    if (!request->programme.refusal.empty()) {
        run().start(*request);
        return false;
    }

    phaseOrigin = request->phaseOrigin;
    SaveBtn->setEnabled(false);
    Startbtn->setEnabled(false);
    Passedseg->setText(QStringLiteral("0"));
    Passedtime->setText(QStringLiteral("0"));
    Passedtimef->setText(QStringLiteral("0"));

    request->rangeIndex = std::max(0, IV->currentIndex());
    // The hold follows the text of the hold time, as typed ("00" holds, for no second at all).
    request->finalHold = VEndTime->text() != QStringLiteral("0");
    addHostParts(*request);
    // The run selects the range, lays out the live chart (initGraph), sends the programme and the cell,
    // and walks the phases.
    run().start(*request);
    return true;
}

void TDoexpCV::hideMeasurementRow(int row) {
    QGridLayout* grid = measurementGrid();
    for (int column = 0; column < grid->columnCount(); ++column)
        if (QLayoutItem* item = grid->itemAtPosition(row, column))
            if (QWidget* widget = item->widget()) widget->hide();
}

void TDoexpCV::useLinearLayout(int minimumSegments) {
    VEndE->setValue(1000);
    hideMeasurementRow(kUpperRow);
    hideMeasurementRow(kLowerRow);
    hideMeasurementRow(kSegmentsRow);
    VSegment->setMinimum(minimumSegments);
    VSegment->setValue(1);
    Bdir->setChecked(false);
    Bdir->hide();
    // Dummy takes the place the direction box leaves.
    if (auto* grid = qobject_cast<QGridLayout*>(RadioGroup2->layout())) {
        grid->removeWidget(BDummy);
        grid->addWidget(BDummy, 2, 0, 1, 3);
    }
    // The rows left keep to the top of the measurement frame.
    measurementGrid()->setRowStretch(measurementGrid()->rowCount(), 1);
    // The sketch of one sweep fits the base's paint box.
    PaintBox2->setFixedWidth(184);
}

void TDoexpCV::followInitialAndFinal() {
    // The vertices and the direction are the settings' rule; the window shows what it gives.
    SweepSettings s;
    s.initialE = VStartE->value();
    s.finalE = VEndE->value();
    s.lowerE = VLowerE->value();
    s.upperE = VUpperE->value();
    s.sweepUp = Bdir->isChecked();
    halvex::followInitialAndFinal(s);
    if (s.initialE == s.finalE) return;  // equal values change nothing
    VLowerE->setValue(s.lowerE);
    VUpperE->setValue(s.upperE);
    Bdir->setChecked(s.sweepUp);
}

void TDoexpCV::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    const QFont font = sketchFont();
    paintSketch(painter, area, cyclicSketch, false, Bdir->isChecked(), &font);
}

// --- TDoexplsv -------------------------------------------------------------------------------------

TDoexplsv::TDoexplsv(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpCV(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Linear Sweep Voltammetry"));
    techniqueIndex = 1;
    useLinearLayout(0);
    connect(VStartE, &QSpinBox::valueChanged, this, &TDoexplsv::VStartEChange);
    connect(VEndE, &QSpinBox::valueChanged, this, &TDoexplsv::VStartEChange);
}

void TDoexplsv::FormCreate() {
    TDoexpCV::FormCreate();
    VStartEChange();
    techniqueCode = 102;
}

void TDoexplsv::VStartEChange() { followInitialAndFinal(); }

void TDoexplsv::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    paintSketch(painter, area, linearSketch, false, true, nullptr);
}

// --- TDoexptafel -----------------------------------------------------------------------------------

TDoexptafel::TDoexptafel(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexplsv(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Tafel Plot"));
    techniqueIndex = 11;
}

void TDoexptafel::FormCreate() {
    TDoexplsv::FormCreate();
    techniqueCode = 111;
}

void TDoexptafel::initGraph() {
    TDoexplsv::initGraph();
    // log|I| against E: two decades below the range's full scale show the Tafel region.
    Chart1->editAxis(ChartAxisId::Left, [](ChartAxis& a) {
        a.minimum = a.maximum / 100;
        a.logarithmic = true;
    });
    techniqueCode = 111;
}

// --- TDoexpDCV -------------------------------------------------------------------------------------

TDoexpDCV::TDoexpDCV(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexplsv(uqor, host, parent) {
    setWindowTitle(QStringLiteral("DoexpDCV"));
    techniqueIndex = 23;
}

// --- TDoexpscv -------------------------------------------------------------------------------------

TDoexpscv::TDoexpscv(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpCV(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Staircase Cyclic Voltammetry"));
    techniqueIndex = 3;
    QWidget* frame = measurementGrid()->parentWidget();
    auto spin = [frame](const char* name, int value, int minimum, int maximum) {
        return makeSpin(QString::fromLatin1(name), value, minimum, maximum, frame);
    };
    Vstepe = spin("Vstepe", 5000, -10000000, 10000000);
    VStepT = spin("VStepT", 50, 1, 20000000);
    measurementGrid()->addWidget(new QLabel(QStringLiteral("Step E(uV)"), frame), kStepERow, 0);
    measurementGrid()->addWidget(Vstepe, kStepERow, 1, 1, 2);
    measurementGrid()->addWidget(new QLabel(QStringLiteral("Step  t (ms)"), frame), kStepTRow, 0);
    measurementGrid()->addWidget(VStepT, kStepTRow, 1, 1, 2);
    Escanrate->setReadOnly(true);
    connect(Vstepe, &QSpinBox::valueChanged, this, &TDoexpscv::VstepeChange);
    connect(VStepT, &QSpinBox::valueChanged, this, &TDoexpscv::VstepeChange);
}

void TDoexpscv::FormCreate() {
    TDoexpCV::FormCreate();
    // A step is a whole number of samples: the sample interval leads.
    options().press(OptionControl::SB2);
    techniqueCode = 118;
    // The read-only scan rate then agrees with the steps from the start.
    VstepeChange();
}

void TDoexpscv::VstepeChange() {
    scanRate = applyStaircase(options(), Vstepe->value(), VStepT->value());
    Escanrate->setText(QStringLiteral("%1").arg(scanRate, 3, 'f', 1));
}

void TDoexpscv::EscanrateChange() { options().setScanrateText(Escanrate->text().toStdString()); }

void TDoexpscv::StartbtnClick() {
    commitTypedValues(*this);
    VstepeChange();
    TDoexpCV::StartbtnClick();
}

void TDoexpscv::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    paintSketch(painter, area, cyclicSketch, true, Bdir->isChecked(), nullptr);
}

// --- TDoexpsv --------------------------------------------------------------------------------------

TDoexpsv::TDoexpsv(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpscv(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Staircase Voltammetry"));
    techniqueIndex = 2;
    useLinearLayout(1);
    // The rate follows from the stairs and the summary gives the steps instead.
    hideMeasurementRow(kScanrateRow);
    connect(VStartE, &QSpinBox::valueChanged, this, &TDoexpsv::VStartEChange);
    connect(VEndE, &QSpinBox::valueChanged, this, &TDoexpsv::VStartEChange);
}

void TDoexpsv::FormCreate() {
    TDoexpscv::FormCreate();
    VStartEChange();
    techniqueCode = 108;
}

void TDoexpsv::VStartEChange() { followInitialAndFinal(); }

void TDoexpsv::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    const QFont font = sketchFont();
    paintSketch(painter, area, linearSketch, true, true, &font);
}

}  // namespace halvex
