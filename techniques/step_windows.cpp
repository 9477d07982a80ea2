/*
 * Turns the controls of the step windows into a StepSettings, has stepRunRequest() make a run
 * request of it, and hands that to the run through startRequest(). Tick results then arrive in
 * onTick(), which adds live points and updates the read-outs, and loaddatatochart() replaces the
 * points with curves rebuilt from the run. Summary text takes the opposite path, through
 * LoadParams() and applySettings() into the controls. techniqueIndex, set by each constructor,
 * tells the shared functions which technique they serve. VEndTimeChange() carries stage times and
 * sample interval into the options; derived windows adapt the shared steps by overriding the
 * virtual methods.
 */
#include "techniques/step_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/expbase_logic.h"
#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "instrument/usb_thread.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"
#include "techniques/finished_values.h"
#include "techniques/technique_registry.h"

namespace halvex {

namespace {

// Rows of the measurement grid of the base window.
constexpr int kUpperRow = 0, kLowerRow = 1, kScanrateRow = 2, kSegmentsRow = 3;
// Rows that layOut() adds below the base window's. The tripotential window continues at rows 7 to
// 9 with literal numbers, so a further row here means moving those too.
constexpr int kSampleRow = 5, kCyclesRow = 6;

// The host's model takes precedence over the device's own. A free function, because the
// constructors need the model to choose the acquisition before the base window exists.
std::uint16_t modelOf(const Tuqor& uqor, ExperimentHost* host) {
    return host ? host->instrumentModel() : uqor.model;
}

QSpinBox* addSpin(QWidget* parent, const char* name, int value, int minimum, int maximum) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(minimum, maximum);
    s->setValue(value);
    s->setAccelerated(true);
    return s;
}

// Empty cells give a null item and are skipped. A widget that spans several columns is met once
// per column, which does no harm since hiding is repeatable. The row stays in the grid, so the
// numbers of the other rows hold.
void hideRow(QGridLayout* grid, int row) {
    for (int column = 0; column < grid->columnCount(); ++column)
        if (QLayoutItem* item = grid->itemAtPosition(row, column))
            if (QWidget* widget = item->widget()) widget->hide();
}

// The preview: red levels, green ticks at the ends of each level, the labels' top-left corners.
struct Level {
    // Pixels relative to the preview area, with y growing downward: a smaller y is a higher level.
    double x1, x2, y;
    int tick;  // +1 ticks downward from the level, -1 upward
};

// Each level but the last is joined to the next by a vertical line at its x2, so the steps look
// continuous when the next level's x1 equals this x2. The painter's state is saved and restored,
// so the translation and pens do not leak to the caller.
void drawLevels(QPainter& painter, const QRect& area, const std::vector<Level>& levels,
                const std::vector<std::pair<const char*, QPointF>>& labels) {
    painter.save();
    painter.translate(area.topLeft());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::red, 1));
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const Level& l = levels[i];
        painter.drawLine(QPointF(l.x1, l.y), QPointF(l.x2, l.y));
        if (i + 1 < levels.size()) painter.drawLine(QPointF(l.x2, l.y), QPointF(l.x2, levels[i + 1].y));
    }
    painter.setPen(QPen(QColor(0, 0x80, 0), 1));
    for (const Level& l : levels)
        for (double x : {l.x1, l.x2}) painter.drawLine(QPointF(x, l.y), QPointF(x, l.y + 4 * l.tick));
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(painter.font());
    // drawText() takes the baseline, so the font's ascent is added to turn the given top-left
    // corner into one.
    for (const auto& [text, at] : labels)
        painter.drawText(QPointF(at.x(), at.y() + metrics.ascent()), QString::fromLatin1(text));
    painter.restore();
}

QString timeLine() {
    return QStringLiteral("Time:") +
           QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
}

}  // namespace

// Clears the low four bits, then reverses all sixteen, so bit 15 lands in bit 0 and bit 4 in bit
// 11. The result lies in -2048 to 2047: 0xFFF0 reverses to 4095 and gives 2047, 0x0010 reverses to
// 2048 and gives 0, and 0x0000 gives -2048.
int fifoSampleValue(std::uint16_t word) {
    std::uint16_t v = static_cast<std::uint16_t>(word & 0xFFF0u), reversed = 0;
    for (int i = 0; i < 16; ++i, v = static_cast<std::uint16_t>(v >> 1))
        reversed = static_cast<std::uint16_t>((reversed << 1) | (v & 1u));
    return static_cast<int>(reversed) - 2048;
}

// --- TDoexpCA --------------------------------------------------------------------------------------

TDoexpCA::TDoexpCA(Tuqor& uqor, ExperimentHost* host, QWidget* parent)
    : TDoexpCA(uqor, host, parent, stepAcquisition(technique::CA, modelOf(uqor, host))) {}

// Descendants come through here as well, so the title and index set below are starting values that
// their own constructors replace. layOut() runs before the descendant's part exists and must not
// count on its controls.
TDoexpCA::TDoexpCA(Tuqor& uqor, ExperimentHost* host, QWidget* parent,
                   std::unique_ptr<Acquisition> acquisition)
    : TDoexpbase(uqor, host, parent, std::move(acquisition)) {
    setWindowTitle(QStringLiteral("Chronoamperometry"));
    techniqueIndex = technique::CA;
    layOut();
}

// Finds the field in its parent's grid and returns the label in column 0 of the same row. The
// result is null when the parent has no grid layout, the field is not in it, or column 0 holds
// something else; callers test for that.
QLabel* TDoexpCA::labelOf(QWidget* field) const {
    auto* grid = qobject_cast<QGridLayout*>(field->parentWidget()->layout());
    if (!grid) return nullptr;
    const int at = grid->indexOf(field);
    if (at < 0) return nullptr;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    QLayoutItem* item = grid->itemAtPosition(row, 0);
    return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

void TDoexpCA::layOut() {
    RadioGroup2->setTitle(QStringLiteral("First Stage"));
    RadioGroup3->setTitle(QStringLiteral("Last Stage"));
    if (QLabel* l = labelOf(VStartTime)) l->setText(QStringLiteral("Time(ms)"));
    if (QLabel* l = labelOf(VEndTime)) l->setText(QStringLiteral("Time(ms)"));
    for (QWidget* w : std::initializer_list<QWidget*>{Passedtime, Passedtimef, Bdir}) w->hide();
    QGridLayout* grid = measurementGrid();
    for (int row : {kUpperRow, kLowerRow, kScanrateRow, kSegmentsRow}) hideRow(grid, row);
    if (auto* group = findChild<QGroupBox*>(QStringLiteral("GroupBox1")))
        group->setTitle(QStringLiteral("Time (s)"));

    QWidget* frame = grid->parentWidget();
    samplerate = addSpin(frame, "samplerate", 10000, 1, 100000000);
    // The count is the user's; a value the instrument cannot repeat is refused at the start.
    Cycles = addSpin(frame, "Cycles", 1, INT_MIN + 1, INT_MAX);
    grid->addWidget(new QLabel(QStringLiteral("Sample interval(us)"), frame), kSampleRow, 0);
    grid->addWidget(samplerate, kSampleRow, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Cycles"), frame), kCyclesRow, 0);
    grid->addWidget(Cycles, kCyclesRow, 1, 1, 2);
    grid->setRowStretch(grid->rowCount(), 1);

    HVset = new QCheckBox(RadioGroup3);
    HVset->setObjectName(QStringLiteral("HVset"));
    // Shown only where the model has the high-voltage supply (FormActivate).
    HVset->hide();
    if (auto* post = qobject_cast<QGridLayout*>(RadioGroup3->layout())) post->addWidget(HVset, 3, 0);

    // The values are set before the signals are connected, so they do not run VEndTimeChange() on
    // a half-built window. FormCreate() makes the first call.
    VStartTime->setValue(1000);
    VEndE->setValue(800);
    VEndTime->setValue(1000);
    for (QSpinBox* spin : {VStartTime, VEndTime, samplerate})
        connect(spin, &QSpinBox::valueChanged, this, [this] { VEndTimeChange(); });
    connect(HVset, &QCheckBox::toggled, this, &TDoexpCA::HVsetClick);
}

// The base part comes first and the step options next, so that VEndTimeChange() writes its stage
// counts after setForSteps(). That call is virtual: in an I~t window it reaches the override
// there.
void TDoexpCA::FormCreate() {
    TDoexpbase::FormCreate();
    techniqueCode = 152;
    options().setForSteps();
    VEndTimeChange();
    options().set(OptionControl::filter1, 4);
    setfilter();
}

// The maxima are set before settings() is read, so the options receive stage times already clamped
// to the limit. At 10000 us a stage can last 65535 intervals, which is 655350 ms. Lowering a
// maximum may change a value and signal again; updatingTimes_ stops that nested call.
void TDoexpCA::VEndTimeChange() {
    if (updatingTimes_) return;
    updatingTimes_ = true;
    const auto limit = static_cast<int>(stageTimeLimit(samplerate->value()));
    VStartTime->setMaximum(limit);
    VEndTime->setMaximum(limit);
    applyStepTimes(options(), settings());
    updatingTimes_ = false;
}

void TDoexpCA::FormActivate() { HVset->setVisible(host() && host()->highVoltageMenuEnabled()); }

// The microfluidic sampling dialog beside this window, while the model has the high-voltage supply.
void TDoexpCA::HVsetClick() {
    if (host() && host()->highVoltageMenuEnabled())
        host()->highVoltageBoxChanged(frameGeometry(), HVset->isChecked());
}

// The box's visibility is worked out afresh at each show, as the host's high-voltage entry may
// have changed while the window was hidden.
void TDoexpCA::showEvent(QShowEvent* event) {
    TDoexpbase::showEvent(event);
    FormActivate();
}

// Fields without a control here, such as the middle stage, keep the defaults of StepSettings. The
// filter depth comes from the options rather than from a control. The overrides call this first
// and add their own fields.
StepSettings TDoexpCA::settings() {
    StepSettings s;
    s.initialE = VStartE->value();
    s.initialTime = VStartTime->value();
    s.finalE = VEndE->value();
    s.finalTime = VEndTime->value();
    s.sampleInterval = samplerate->value();
    s.cycles = Cycles->value();
    s.currentRange = IV->currentText().toStdString();
    s.filterDepth = options().value(OptionControl::filter1);
    s.dummy = BDummy->isChecked();
    s.cellOff = BCelloff->isChecked();
    return s;
}

// Writes just the fields listed; the other controls stay as they are. An example of the interval
// rule: at 1000 us the limit is 65535 ms, so a stage of 100000 ms read together with an interval
// of 10000 us would be cut to 65535 if its time were set first.
void TDoexpCA::applySettings(const StepSettings& s, const std::vector<StepField>& fields) {
    // The sample interval first: it sets the longest stage the time fields take, which would otherwise
    // clamp a stage time read before it.
    if (std::find(fields.begin(), fields.end(), StepField::SampleInterval) != fields.end())
        samplerate->setValue(s.sampleInterval);
    for (StepField field : fields) {
        switch (field) {
            case StepField::SampleInterval:
                break;
            case StepField::InitialE:
                VStartE->setValue(s.initialE);
                break;
            case StepField::InitialTime:
                VStartTime->setValue(s.initialTime);
                break;
            case StepField::MiddleE:
            case StepField::MiddleTime:
                break;  // the tripotential steps' own
            case StepField::FinalE:
                VEndE->setValue(s.finalE);
                break;
            case StepField::FinalTime:
                VEndTime->setValue(s.finalTime);
                break;
            case StepField::CurrentRange: {
                const QString caption = QString::fromStdString(s.currentRange);
                // Searching from the end makes the last of several equal labels win. A label that
                // is not in this model's list leaves the selection unchanged.
                for (int i = IV->count() - 1; i >= 0; --i) {
                    if (IV->itemText(i) != caption) continue;
                    IV->setCurrentIndex(i);
                    // Called directly, so it also runs when the index was already the right one.
                    // The break after it leaves the loop, and the one below leaves the switch.
                    IVChange();
                    break;
                }
                break;
            }
            case StepField::Cycles:
                // Clamped to the spin box's range while still 64 bits wide, as a plain cast could
                // change the number: 3000000000 becomes 2147483647.
                Cycles->setValue(static_cast<int>(std::clamp<std::int64_t>(s.cycles, INT_MIN + 1, INT_MAX)));
                break;
            case StepField::FilterDepth:
                options().set(OptionControl::filter1, s.filterDepth);
                break;
        }
    }
}

// Reading starts from the current settings, so fields absent from the lines keep their values.
// When a line stops the reading, the fields read before it are still applied; the message and the
// false result come after that.
bool TDoexpCA::LoadParams(const QStringList& lines) {
    std::vector<std::string> text;
    for (const QString& line : lines) text.push_back(line.toStdString());
    StepSettings s = settings();
    std::vector<StepField> fields;
    std::string error;
    const bool ok = readStepSummary(techniqueIndex, text, s, &fields, &error);
    applySettings(s, fields);
    if (!ok) showMessage(error);
    return ok;
}

QStringList TDoexpCA::summaryLines() {
    QStringList lines;
    for (const std::string& line : stepSummary(techniqueIndex, settings(), timeLine().toStdString()))
        lines << QString::fromStdString(line);
    return lines;
}

void TDoexpCA::writeSummary(ChartContent& chart) {
    chart.setTextLines(ChartTextId::SubTitle, summaryLines());
}

void TDoexpCA::initGraph() {
    TDoexpbase::initGraph();
    ChartContent& chart = *Chart1;
    ChartContent::UpdateBlock block(chart);
    // Covers one pass of both stages, in seconds: 1000 ms and 1000 ms give 2. StartbtnClick()
    // deals with repeated cycles.
    const double maximum = (VStartTime->value() + VEndTime->value()) / 1000.0;
    chart.editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) {
        a.minimum = 0;
        a.maximum = maximum;
        a.title = QStringLiteral("Time(s)");
    });
    writeSummary(chart);
    chart.removeAllSeries();
    if (!multiChannel()) {
        ChartSeries& series = chart.addSeries(QStringLiteral("1"));
        series.setColor(QColor(0, 0, 0xFF));
        series.setPenWidth(2);
    } else {
        // Channels that are off get no series, so a series index is not a channel number: with
        // channels 0 and 2 on, channel 2 is series 1. Without a host, channel 0 alone is shown.
        // The name is the channel in two hexadecimal digits, such as CH02.
        for (int c = 0; c < channelCount; ++c) {
            const bool on =
                host() ? host()->channelModes()[static_cast<std::size_t>(c)] != ChannelMode::Off : c == 0;
            if (!on) continue;
            ChartSeries& series =
                chart.addSeries(QStringLiteral("CH%1").arg(c, 2, 16, QLatin1Char('0')).toUpper());
            series.setColor(host() ? host()->channelColor(c) : seriesColor(c));
            series.setPenWidth(2);
        }
    }
    run().acquisition().begin();
    chart.setTextLines(ChartTextId::Foot, {});
    // The limits just set are rounded in a second edit, which also gives the axis its increment.
    // Overrides that need other limits must set them after this method returns.
    const ChartRange shown{chart.axis(ChartAxisId::Bottom).minimum, chart.axis(ChartAxisId::Bottom).maximum};
    const TimeAxis axis = roundedTimeAxis(shown.minimum, shown.maximum);
    chart.editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) {
        a.minimum = axis.minimum;
        a.maximum = axis.maximum;
        a.increment = axis.increment;
    });
    tmpChart->requestRedraw();
}

// Asks for as many curves as the target has series and pairs them by index. Each series is cleared
// first, because the live points of the run may still be in it and would be drawn along with the
// stored ones.
void TDoexpCA::loaddatatochart(ChartContent& target) {
    const std::vector<Curve> curves = run().rebuild(target.seriesCount());
    ChartContent::UpdateBlock block(target);
    for (int i = 0; i < target.seriesCount(); ++i) {
        ChartSeries& series = target.series(i);
        series.clear();
        const Curve& curve = curves[static_cast<std::size_t>(i)];
        series.appendPoints(curve.x, curve.y);
    }
}

// Takes the request by value because it completes it before the start. An empty request is
// reported here, while a refused programme is left to the run to report. Both return before the
// buttons are disabled, so the user can correct the settings and try again.
bool TDoexpCA::startRequest(std::optional<RunRequest> request) {
    if (!request) {
        // The request of a step technique is refused only for want of a current range.
        messages().show({MessageKind::Warning,
                         MessageButtons::Ok,
                         {},
                         parametersErrorText(parameterProblem(
                             "Current Range", IV->currentText().toStdString(), "one of the ranges listed"))});
        run().refuse();
        return false;
    }
    if (!request->programme.refusal.empty()) {
        run().start(*request);  // says why, sends nothing, ends refused
        return false;
    }
    SaveBtn->setEnabled(false);
    Startbtn->setEnabled(false);
    // currentIndex() is -1 when nothing is selected, hence the floor of 0. A request marked Keep
    // goes out with the index it came with, which the tripotential window has filled in
    // beforehand.
    if (request->step->range != StepStart::Range::Keep) request->rangeIndex = std::max(0, IV->currentIndex());
    addHostParts(*request);
    return run().start(*request);
}

// Typed values are committed first because settings() reads the spin boxes. A failed check still
// has to call refuse(), so that the run ends as refused instead of being left without an outcome.
void TDoexpCA::StartbtnClick() {
    commitTypedValues(*this);
    setfilter();
    if (!checkparam()) {
        run().refuse();
        return;
    }
    if (!startRequest(stepRunRequest(techniqueIndex, settings(), options(), uqor(), model()))) return;
    // The fixed axis spans a single pass of the stages. Three cycles of 1000 ms and 1000 ms last 6
    // s on an axis made for 2 s, so from two cycles on the axis follows the data.
    if (Cycles->value() >= 2 && Chart1)
        Chart1->editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.automatic = true; });
}

// A point whose series is not on the chart is dropped. The update block spans the whole loop,
// grouping the points of a tick into one chart update.
void TDoexpCA::plotLive(const TickResult& result) {
    if (!Chart1) return;
    ChartContent::UpdateBlock block(*Chart1);
    for (const LivePoint& p : result.live)
        if (ChartSeries* live = Chart1->seriesAt(p.series)) live->addXY(p.x, p.y);
}

void TDoexpCA::onTick(const TickResult& result) {
    plotLive(result);
    Edit1->setText(QString::asprintf("%6.3f", result.sampleTime));
    Edit2->setText(QString::asprintf("%12.4e", result.current));
    // The instrument's display line is refreshed on every eleventh tick that brings samples.
    if (displayDivider < 10) {
        ++displayDivider;
    } else {
        displayDivider = 0;
        if (model() == 9) LCDdisp(result.current, result.sampleTime);
    }
    if (hosted) {
        host()->setStatusText(0, QStringLiteral("T(s)=") + Edit1->text());
        host()->setStatusText(1, QStringLiteral("I(uA)=") + Edit2->text());
    }
}

// The integer division keeps the lines on whole pixels. With a height of 100 the first level lies
// at y 75 with ticks down to 79, and the last at 25 with ticks up to 21; they meet at x 95.
void TDoexpCA::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    const double y0 = area.height() / 2;
    drawLevels(
        painter, area, {{15, 95, y0 + 25, 1}, {95, 175, y0 - 25, -1}},
        {{"Ei", {15, y0 + 10}}, {"ti", {55, y0 + 30}}, {"Ef", {170, y0 - 23}}, {"tf", {130, y0 - 40}}});
}

// --- TDoexpCC --------------------------------------------------------------------------------------

TDoexpCC::TDoexpCC(Tuqor& uqor, ExperimentHost* host, QWidget* parent)
    : TDoexpCA(uqor, host, parent, stepAcquisition(technique::CC, modelOf(uqor, host))) {
    setWindowTitle(QStringLiteral("Chronocoulometry"));
    // Replaces the index the base constructor has set. LoadParams(), the summary and the run
    // request all go by this value.
    techniqueIndex = technique::CC;
}

// The base call must come first: it sets code 152 and runs setfilter(), and the two assignments
// here are meant to stand after it.
void TDoexpCC::FormCreate() {
    TDoexpCA::FormCreate();
    Filter1.setCint(1);
    techniqueCode = 151;
}

void TDoexpCC::initGraph() {
    TDoexpCA::initGraph();
    if (multiChannel()) return;  // the channels' currents, as chronoamperometry records them
    Chart1->editAxis(ChartAxisId::Left, [](ChartAxis& a) {
        a.title = QStringLiteral("Charge(uC)");
        a.automatic = true;
    });
    writeSummary(*Chart1);
}

// A single-channel run has one charge curve, which goes into series 0; further series on the
// target are left alone. A target without series is left unchanged.
void TDoexpCC::loaddatatochart(ChartContent& target) {
    if (multiChannel()) {
        TDoexpCA::loaddatatochart(target);
        return;
    }
    if (target.seriesCount() == 0) return;
    const std::vector<Curve> curves = run().rebuild(1);
    ChartContent::UpdateBlock block(target);
    ChartSeries& series = target.series(0);
    series.clear();
    series.appendPoints(curves[0].x, curves[0].y);
    tmpChart->requestRedraw();
}

// In a single-channel run the time is shown as a whole number, 2.4 as 2, and neither the host's
// status line nor the instrument's display is written, unlike in the base version.
void TDoexpCC::onTick(const TickResult& result) {
    if (multiChannel()) {
        TDoexpCA::onTick(result);
        return;
    }
    plotLive(result);
    readoutTime = result.sampleTime;
    Edit1->setText(QString::asprintf("%.0f", readoutTime));
    Edit2->setText(QString::asprintf("%5.4f", result.current));
}

// --- TDoexpIT --------------------------------------------------------------------------------------

TDoexpIT::TDoexpIT(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpCA(uqor, host, parent) {
    setWindowTitle(QStringLiteral("I~t curve"));
    techniqueIndex = technique::It;
    RadioGroup2->setTitle(QStringLiteral("Setup"));
    RadioGroup3->setTitle(QStringLiteral("After Experiment"));
    VStartE->setValue(500);
    VStartTime->setMaximum(99999999);
    // This change already runs the VEndTimeChange() of this class, through the connection made in
    // layOut(), while FinalE is still null. settings() allows for that.
    VStartTime->setValue(5000);
    samplerate->setValue(100000);
    Cycles->hide();
    if (QLabel* l = labelOf(Cycles)) l->hide();
    // The final stage is not the I~t curve's: its place holds what follows the experiment.
    for (QWidget* w : std::initializer_list<QWidget*>{VEndE, VEndTime})
        if (QLabel* l = labelOf(w)) l->hide();
    VEndE->hide();
    VEndTime->hide();
    auto* post = qobject_cast<QGridLayout*>(RadioGroup3->layout());
    static constexpr const char* kItems[] = {"Set to E(mV)", "", "Cell off"};
    // The position in the array is the value afterExperiment() returns. The buttons take rows 4 to
    // 6, below the high-voltage box in row 3, and columns 0 and 1, which leaves column 2 of the
    // first row for FinalE.
    for (std::size_t i = 0; i < afterItems.size(); ++i) {
        afterItems[i] = new QRadioButton(QString::fromLatin1(kItems[i]), RadioGroup3);
        afterItems[i]->setObjectName(QStringLiteral("RadioGroup3Item%1").arg(i));
        if (post) post->addWidget(afterItems[i], 4 + static_cast<int>(i), 0, 1, 2);
        // clicked is raised by the user's action and not by setChecked(), so selecting the default
        // item below does not touch BCelloff.
        connect(afterItems[i], &QRadioButton::clicked, this, &TDoexpIT::RadioGroup3Click);
    }
    afterItems[2]->setChecked(true);
    FinalE = addSpin(RadioGroup3, "FinalE", 1000, -5000, 5000);
    NoStop = new QCheckBox(QStringLiteral("No Stop"), RadioGroup3);
    NoStop->setObjectName(QStringLiteral("NoStop"));
    if (post) {
        post->addWidget(FinalE, 4, 2);
        post->addWidget(NoStop, 7, 0, 1, 3);
    }
    connect(FinalE, &QSpinBox::valueChanged, this, &TDoexpIT::FinalEChange);
    connect(&run().range(), &RangeControl::rangeChanged, this, &TDoexpIT::IVChangeIT);
}

// Testing FinalE covers the other controls as well: NoStop is created right after it, with no
// signal in between that could lead here.
StepSettings TDoexpIT::settings() {
    StepSettings s = TDoexpCA::settings();
    if (!FinalE) return s;  // still being made
    s.noStop = NoStop->isChecked();
    s.afterE = FinalE->value();
    s.afterExperiment = afterExperiment();
    return s;
}

// Gives -1 when no item is checked. The null test covers calls made before the buttons exist.
int TDoexpIT::afterExperiment() const {
    for (std::size_t i = 0; i < afterItems.size(); ++i)
        if (afterItems[i] && afterItems[i]->isChecked()) return static_cast<int>(i);
    return -1;
}

void TDoexpIT::FormCreate() {
    TDoexpCA::FormCreate();
    techniqueCode = 153;
    VEndTimeChange();
}

// Replaces the base rule: the time fields take up to 99999999 ms whatever the sample interval, and
// 0 is allowed because it selects the automatic axis. The final time is held at 0, so the initial
// time alone sets the length of the chart. The guard absorbs the signal that setValue() may raise.
void TDoexpIT::VEndTimeChange() {
    if (updatingTimes_) return;
    updatingTimes_ = true;
    for (QSpinBox* spin : {VStartTime, VEndTime}) spin->setRange(0, 99999999);
    VEndTime->setValue(0);
    applyStepTimes(options(), settings());
    updatingTimes_ = false;
    applyAutomaticAxis();
}

void TDoexpIT::applyAutomaticAxis() {
    if (!Chart1 || !VStartTime) return;
    const bool automatic = VStartTime->value() == 0;
    Chart1->editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) { a.automatic = automatic; });
}

void TDoexpIT::IVChangeIT() { applyAutomaticAxis(); }

// Mirrors the value into the hidden VEndE, since the base settings() takes finalE from there.
void TDoexpIT::FinalEChange() { VEndE->setValue(FinalE->value()); }

// Item 0 holds a potential after the run and so clears the cell-off box. The other items, and no
// selection at all, set it; settings() passes the box on as cellOff.
void TDoexpIT::RadioGroup3Click() { BCelloff->setChecked(afterExperiment() != 0); }

void TDoexpIT::initGraph() {
    TDoexpCA::initGraph();
    applyAutomaticAxis();
}

void TDoexpIT::StartbtnClick() {
    commitTypedValues(*this);
    setfilter();
    if (!checkparam()) {
        run().refuse();
        return;
    }
    // The hidden fields are rewritten before settings() reads them, because applySettings() can
    // have put another potential into VEndE. The visible FinalE is the one that counts.
    VEndTime->setValue(0);
    VEndE->setValue(FinalE->value());
    startRequest(stepRunRequest(techniqueIndex, settings(), options(), uqor(), model()));
}

void TDoexpIT::onTick(const TickResult& result) {
    TDoexpCA::onTick(result);
    const double window = VStartTime->value() / 1000.0;
    // Without a stop the axis becomes a sliding window as long as the experiment time: with 5000
    // ms, a sample at 7.5 s shows 2.5 to 7.5 s.
    if (Chart1 && NoStop->isChecked() && result.sampleTime > window)
        Chart1->setAxisRange(ChartAxisId::Bottom, result.sampleTime - window, result.sampleTime);
    // Has to come last. With an experiment time of 0 the range set above has no width, and this
    // call puts the axis back to automatic.
    applyAutomaticAxis();
}

void TDoexpIT::Button10Click() {
    if (!checkparam()) return;
    setfilter();
    run().range().beginRun(std::max(0, IV->currentIndex()));
    resetSampleRing();
    VEndTime->setValue(0);
    VEndE->setValue(FinalE->value());
    IVChange();
    initGraph();
    uqor().StopEXP();
    wait(20);
    uqor().USBRdbulk();
    ChartContent* chart = host() ? host()->mainChart() : &tmpContent();
    if (!chart) return;
    if (chart->seriesCount() == 0) chart->addSeries(QStringLiteral("1"));
    ChartSeries& series = chart->series(0);
    series.clear();
    if (!uqor().USBRead1) return;
    // The index is read once and bounds the loop, so samples that arrive later are not drawn.
    // Acquire order makes the samples written before a releasing store of that index visible here.
    const std::int32_t n = uqor().USBRead1->writeIndex.load(std::memory_order_acquire);
    const std::int16_t* samples = uqor().USBRead1->samples();
    // The x value is the sample's number divided by 1000, independent of the sample interval:
    // sample 2500 lies at 2.5. The cast keeps the bit pattern that fifoSampleValue() reverses.
    for (std::int32_t i = 0; i < n; ++i)
        series.addXY(i / 1000.0, fifoSampleValue(static_cast<std::uint16_t>(samples[i])));
}

// --- TDoexpTCA -------------------------------------------------------------------------------------

TDoexpTCA::TDoexpTCA(Tuqor& uqor, ExperimentHost* host, QWidget* parent) : TDoexpCA(uqor, host, parent) {
    setWindowTitle(QStringLiteral("Tripotential Chronoamperometry"));
    techniqueIndex = technique::TCA;
    Cycles->hide();
    if (QLabel* l = labelOf(Cycles)) l->hide();
    QGridLayout* grid = measurementGrid();
    QWidget* frame = grid->parentWidget();
    VMidE = addSpin(frame, "VMidE", -300, -5000, 5000);
    VMidTime = addSpin(frame, "VMidTime", 1000, 0, 2000000);
    grid->addWidget(new QLabel(QStringLiteral("Middle Stage"), frame), 7, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Mid E(mV)"), frame), 8, 0);
    grid->addWidget(VMidE, 8, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Time(ms)"), frame), 9, 0);
    grid->addWidget(VMidTime, 9, 1, 1, 2);
    // Connected after the field has its starting value, so creating it causes no update. Later
    // edits refresh the stage counts just as the other two times do.
    connect(VMidTime, &QSpinBox::valueChanged, this, [this] { VEndTimeChange(); });
}

void TDoexpTCA::FormCreate() {
    TDoexpCA::FormCreate();
    techniqueCode = 119;
}

StepSettings TDoexpTCA::settings() {
    StepSettings s = TDoexpCA::settings();
    // VMidE stands for both middle fields, as nothing between their creation calls this method.
    if (!VMidE) return s;  // still being made
    s.middleE = VMidE->value();
    s.middleTime = VMidTime->value();
    return s;
}

// The base goes first because it sets the sample interval, and it passes over the two middle
// fields, which are written here.
void TDoexpTCA::applySettings(const StepSettings& s, const std::vector<StepField>& fields) {
    TDoexpCA::applySettings(s, fields);
    for (StepField field : fields) {
        if (field == StepField::MiddleE) VMidE->setValue(s.middleE);
        if (field == StepField::MiddleTime) VMidTime->setValue(s.middleTime);
    }
}

void TDoexpTCA::initGraph() {
    TDoexpCA::initGraph();
    const double maximum =
        (VStartTime->value() + (VMidTime ? VMidTime->value() : 0) + VEndTime->value()) / 1000.0;
    // Replaces the maximum the base computed from two stages: three stages of 1000 ms end at 3 s.
    // It must follow the base call, which would overwrite it.
    Chart1->editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) { a.maximum = maximum; });
    writeSummary(*Chart1);
}

void TDoexpTCA::StartbtnClick() {
    commitTypedValues(*this);
    setfilter();
    std::optional<RunRequest> request =
        stepRunRequest(techniqueIndex, settings(), options(), uqor(), model());
    // The index is filled in before selectRangeInForce() uses it, and the range is selected before
    // startRequest() starts the run. An empty request skips both steps and is reported by
    // startRequest().
    if (request) {
        // The range in force is the one the list shows.
        request->rangeIndex = std::max(0, IV->currentIndex());
        selectRangeInForce(run(), *request);
    }
    startRequest(std::move(request));
}

// Three levels that meet at x 65 and 105. With a height of 100 they lie at y 75, 25 and 65, so the
// last stage is drawn slightly higher than the first.
void TDoexpTCA::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    const double y0 = area.height() / 2;
    drawLevels(painter, area, {{20, 65, y0 + 25, 1}, {65, 105, y0 - 25, -1}, {105, 155, y0 + 15, 1}},
               {{"Ei", {20, y0 + 10}},
                {"ti", {40, y0 + 30}},
                {"Em", {47, y0 - 30}},
                {"tm", {80, y0 - 40}},
                {"Ef", {150, y0}},
                {"tf", {130, y0 + 17}}});
}

}  // namespace halvex
