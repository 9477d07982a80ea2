/*
 * Puts typed currents on the instrument and starts the runs they describe. Each finished edit is
 * converted to microvolt setpoints, sent, and mirrored in hidden spin edits, while the potential
 * limits set the range and the left axis. A start gathers the widgets into one CurrentSettings,
 * builds the run request from it, configures the acquisition and then hands the request over. The
 * derived windows reuse this path with other captions, defaults and stop rules; the emulated
 * galvanostat also runs its own loop, from an accepted start to the end of the run. Handlers can
 * run before the edits exist, hence the null tests.
 */
#include "techniques/current_windows.h"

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
#include <climits>
#include <cmath>

#include "engine/current_ranges.h"
#include "engine/emulated_galvanostat.h"
#include "engine/expbase_logic.h"
#include "engine/experiment_host.h"
#include "engine/option_model.h"
#include "instrument/tuqor.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"
#include "techniques/finished_values.h"
#include "techniques/technique_registry.h"

namespace halvex {

namespace {

QLineEdit* addEdit(QWidget* parent, const char* name, const char* text) {
    auto* e = new QLineEdit(QString::fromLatin1(text), parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

// Puts `edit` over `spin` (same grid cell), the spin hidden, the cell's label renamed.
void overlay(QWidget* spin, QLineEdit* edit, QLabel* label, const QString& caption) {
    // Without a grid layout the edit gets no cell, but the spin is still hidden and the caption
    // changed. The row and column spans are copied too, so the edit covers exactly the space the
    // spin had.
    auto* grid = qobject_cast<QGridLayout*>(spin->parentWidget()->layout());
    if (grid) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(spin), &row, &column, &rows, &columns);
        grid->addWidget(edit, row, column, rows, columns);
    }
    // Hidden, not removed: the spin goes on holding the converted setpoint, and EstartIChange
    // still writes to it.
    spin->hide();
    if (label) label->setText(caption);
}

// The time is taken at the call and written in the system locale's short format, so two summaries
// of equal settings can differ in this line.
QString timeLine() {
    return QStringLiteral("Time:") +
           QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
}

}  // namespace

// --- TDoexpCP --------------------------------------------------------------------------------------

TDoexpCP::TDoexpCP(Tuqor& uqor, ExperimentHost* host, QWidget* parent)
    : TDoexpCP(uqor, host, parent, technique::CP) {}

TDoexpCP::TDoexpCP(Tuqor& uqor, ExperimentHost* host, QWidget* parent, int technique)
    : TDoexpCA(uqor, host, parent, currentAcquisition(technique)) {
    // Set before any handler is connected below, because the handlers pass it on to choose the
    // technique's rules. The base constructor has already run by then, which is why the
    // acquisition is chosen from the argument instead.
    techniqueIndex = technique;
    setWindowTitle(QStringLiteral("Chronopotentiometry"));
    // The setpoints live in the hidden spin edits, in microvolts, without limits.
    for (QSpinBox* spin : {VStartE, VEndE}) spin->setRange(INT_MIN, INT_MAX);
    EstartI = addEdit(RadioGroup2, "EstartI", "1");
    EendI = addEdit(RadioGroup3, "EendI", "1");
    overlay(VStartE, EstartI, labelOf(VStartE), QStringLiteral("Initial I(mA)"));
    overlay(VEndE, EendI, labelOf(VEndE), QStringLiteral("Final I(mA)"));

    QGridLayout* grid = measurementGrid();
    QWidget* frame = grid->parentWidget();
    auto* range = new QGroupBox(QStringLiteral("Potential Range(mV)"), frame);
    range->setObjectName(QStringLiteral("PotentialRange"));
    auto* rangeGrid = new QGridLayout(range);
    EmaxE = addEdit(range, "EmaxE", "1000");
    EminE = addEdit(range, "EminE", "0");
    rangeGrid->addWidget(new QLabel(QStringLiteral("Max"), range), 0, 0);
    rangeGrid->addWidget(EmaxE, 0, 1);
    rangeGrid->addWidget(new QLabel(QStringLiteral("Min"), range), 1, 0);
    rangeGrid->addWidget(EminE, 1, 1);
    grid->addWidget(range, 10, 0, 1, 3);

    auto* post = qobject_cast<QGridLayout*>(RadioGroup3->layout());
    // The stop widgets are made for every technique and only hidden here. currentSettings reads
    // them in each window, so they must exist even where they are not shown.
    NoStop = new QCheckBox(QStringLiteral("No Stop"), RadioGroup3);
    NoStop->setObjectName(QStringLiteral("NoStop"));
    NoStop->hide();
    StopGroup = new QGroupBox(QStringLiteral("When E(mV)"), RadioGroup3);
    StopGroup->setObjectName(QStringLiteral("Stopcondition"));
    auto* stopRow = new QHBoxLayout(StopGroup);
    // The order is the meaning: the index of an item is the stopCondition value, which stopItem
    // returns and applyCurrentSettings uses to pick the button. Reordering the items would change
    // what a stored 0 or 2 selects.
    static constexpr const char* kItems[] = {">", "", "<"};
    for (std::size_t i = 0; i < Stopcondition.size(); ++i) {
        Stopcondition[i] = new QRadioButton(QString::fromLatin1(kItems[i]), StopGroup);
        Stopcondition[i]->setObjectName(QStringLiteral("StopconditionItem%1").arg(i));
        stopRow->addWidget(Stopcondition[i]);
    }
    Stopcondition[1]->setChecked(true);
    StopGroup->hide();
    StopE = addEdit(RadioGroup3, "StopE", "1500");
    StopE->hide();
    if (post) {
        post->addWidget(NoStop, 5, 0, 1, 3);
        post->addWidget(StopGroup, 6, 0, 1, 3);
        post->addWidget(StopE, 7, 0, 1, 3);
    }
    if (auto* group = findChild<QGroupBox*>(QStringLiteral("GroupBox2")))
        group->setTitle(QStringLiteral("Potential(V)"));

    for (QLineEdit* e : {EstartI, EendI}) {
        // The setpoints follow a finished current, never a half-typed one ("1" on the way to "150").
        onFinishedText(e, this, [this] { EstartIChange(); });
        // The booster's range is told once the typing is done, not at every keystroke on the way.
        connect(e, &QLineEdit::editingFinished, this, [this] {
            if (setpoint.outOfBoosterRange) showMessage(kBoosterRangeMessage);
        });
    }
    for (QLineEdit* e : {EmaxE, EminE}) onFinishedText(e, this, [this] { EmaxEChange(); });
    connect(NoStop, &QCheckBox::toggled, this, [this] { automaticTimeAxis(); });
}

// The base goes first, and the setpoint range is opened again after it. The galvanostatic mode is
// set before EstartIChange, the last step, sends the first setpoints; the stage times and the
// chart are ready by then.
void TDoexpCP::FormCreate() {
    TDoexpCA::FormCreate();
    uqor().setGALMode();
    // The model's potential limits do not bound a setpoint in microvolts.
    for (QSpinBox* spin : {VStartE, VEndE}) spin->setRange(INT_MIN, INT_MAX);
    techniqueCode = techniqueIndex == technique::CDC ? 204 : 201;
    VEndTimeChange();
    initGraph();
    EstartIChange();
}

// Falls back to 1, no stop condition, when no button is checked or the buttons are not made yet.
int TDoexpCP::stopItem() const {
    for (std::size_t i = 0; i < Stopcondition.size(); ++i)
        if (Stopcondition[i] && Stopcondition[i]->isChecked()) return static_cast<int>(i);
    return 1;
}

// Takes every field whatever the technique, hidden widgets included, and keeps the currents and
// potentials as typed text; whether they are numbers is checked later. The filter depth comes from
// the options, not from a widget. Before the edits exist the result is the plain defaults.
CurrentSettings TDoexpCP::currentSettings() {
    CurrentSettings s;
    if (!EstartI) return s;  // still being made
    s.initialI = EstartI->text().toStdString();
    s.finalI = EendI->text().toStdString();
    s.initialTime = VStartTime->value();
    s.finalTime = VEndTime->value();
    s.sampleInterval = samplerate->value();
    s.cycles = Cycles->value();
    s.maxE = EmaxE->text().toStdString();
    s.minE = EminE->text().toStdString();
    s.noStop = NoStop->isChecked();
    s.stopCondition = stopItem();
    s.stopE = StopE->text().toStdString();
    s.currentRange = IV->currentText().toStdString();
    s.filterDepth = options().value(OptionControl::filter1);
    s.dummy = BDummy->isChecked();
    s.cellOff = BCelloff->isChecked();
    return s;
}

// Writes only the fields listed, so a summary that names two rows leaves the other widgets as they
// are.
void TDoexpCP::applyCurrentSettings(const CurrentSettings& s, const std::vector<CurrentField>& fields) {
    for (CurrentField f : fields) {
        switch (f) {
            case CurrentField::InitialI:
                EstartI->setText(QString::fromStdString(s.initialI));
                break;
            case CurrentField::FinalI:
                EendI->setText(QString::fromStdString(s.finalI));
                break;
            case CurrentField::InitialTime:
                VStartTime->setValue(s.initialTime);
                break;
            case CurrentField::FinalTime:
                VEndTime->setValue(s.finalTime);
                break;
            case CurrentField::MaxE:
                EmaxE->setText(QString::fromStdString(s.maxE));
                break;
            case CurrentField::MinE:
                EminE->setText(QString::fromStdString(s.minE));
                break;
            case CurrentField::SampleInterval:
                samplerate->setValue(s.sampleInterval);
                break;
            case CurrentField::Cycles:
                // Narrows the 64-bit count before the cast: 3000000000 becomes 2147483647 instead
                // of wrapping to a negative number. The spin then applies its own limits.
                Cycles->setValue(static_cast<int>(std::clamp<std::int64_t>(s.cycles, INT_MIN + 1, INT_MAX)));
                break;
            case CurrentField::StopCondition:
                // The value is used as an index, so it is held to 0..2: a 7 would select "<"
                // instead of reading past the buttons. The stop potential has no field of its own
                // and travels with the condition.
                Stopcondition[static_cast<std::size_t>(std::clamp(s.stopCondition, 0, 2))]->setChecked(true);
                StopE->setText(QString::fromStdString(s.stopE));
                break;
            case CurrentField::FilterDepth:
                options().set(OptionControl::filter1, s.filterDepth);
                break;
        }
    }
}

bool TDoexpCP::LoadParams(const QStringList& lines) {
    std::vector<std::string> text;
    for (const QString& line : lines) text.push_back(line.toStdString());
    // Reading starts from the window's present values, so rows absent from the lines keep what is
    // shown. Fields reported as read are applied even when a later line fails; the message and the
    // false result come after that.
    CurrentSettings s = currentSettings();
    std::vector<CurrentField> fields;
    std::string error;
    const bool ok = readCurrentSummary(techniqueIndex, text, s, &fields, &error);
    applyCurrentSettings(s, fields);
    if (!ok) showMessage(error);
    return ok;
}

QStringList TDoexpCP::currentSummaryLines() {
    QStringList lines;
    for (const std::string& line :
         currentSummary(techniqueIndex, currentSettings(), timeLine().toStdString()))
        lines << QString::fromStdString(line);
    return lines;
}

void TDoexpCP::writeSummary(ChartContent& chart) {
    if (!EstartI) return;  // still being made
    chart.setTextLines(ChartTextId::SubTitle, currentSummaryLines());
}

void TDoexpCP::VEndTimeChange() {
    if (updatingTimes_) return;
    // Lowering a maximum can cut a spin's value and so signal a change while this method is still
    // at work; the flag turns such a nested call into nothing. The limits are set before the
    // sample counts are computed, so the counts come from times that are already within them.
    updatingTimes_ = true;
    const auto limit = static_cast<int>(stageTimeLimit(samplerate->value()));
    VStartTime->setMaximum(limit);
    VEndTime->setMaximum(limit);
    applyCurrentTimes(techniqueIndex, options(), currentSettings());
    updatingTimes_ = false;
}

void TDoexpCP::EstartIChange() {
    if (!EstartI || converting_) return;
    // Both currents are needed, since one conversion yields the setpoint pair. A bad text in
    // either edit therefore holds back the other as well.
    const std::optional<double> is = currentNumber(EstartI->text().toStdString());
    const std::optional<double> ie = currentNumber(EendI->text().toStdString());
    // A current that is no number yet (half typed) converts to nothing: the last setpoints stay. So does
    // one beyond the model's largest range, which the start refuses with its reason.
    if (!is || !ie) return;
    if (!currentBoundProblem(techniqueIndex, currentSettings(), model()).empty()) return;
    // Filling the spins can signal a change that leads back here; the flag stops that second
    // conversion. It is cleared before EmaxEChange, which does not need it.
    converting_ = true;
    setpoint = currentSetpoint(model(), *is, *ie, SetpointConstants::of(uqor()));
    applyCurrentSetpoint(uqor(), setpoint);
    // Only the spin's copy is cut to the int range. The member keeps the 64-bit value, and the
    // instrument has been given that one.
    VStartE->setValue(static_cast<int>(std::clamp<std::int64_t>(setpoint.startMicrovolts, INT_MIN, INT_MAX)));
    VEndE->setValue(static_cast<int>(std::clamp<std::int64_t>(setpoint.endMicrovolts, INT_MIN, INT_MAX)));
    converting_ = false;
    EmaxEChange();
}

void TDoexpCP::EmaxEChange() {
    if (!EmaxE) return;
    const std::optional<double> emax = currentNumber(EmaxE->text().toStdString());
    const std::optional<double> emin = currentNumber(EminE->text().toStdString());
    if (!emax || !emin) return;
    // The range command carries the index of the potential range here. When no range fits the
    // limits nothing is sent, yet the axis below still follows them.
    if (const std::optional<std::uint8_t> range = potentialRangeIndex(model(), *emax, *emin))
        uqor().setcurrentrange(*range);
    potentialAxis();
}

// Draws the limits, typed in mV, on an axis in volts: 1000 and 0 give 1.0 and 0.0. Limits typed
// the wrong way round are swapped for the axis only.
void TDoexpCP::potentialAxis() {
    if (!EmaxE || !Chart1) return;
    const std::optional<double> emax = currentNumber(EmaxE->text().toStdString());
    const std::optional<double> emin = currentNumber(EminE->text().toStdString());
    if (!emax || !emin) return;
    const double top = *emax / 1000, bottom = *emin / 1000;
    Chart1->editAxis(ChartAxisId::Left, [&](ChartAxis& a) {
        // The maximum goes up first when the new top lies above the old minimum, so the axis is
        // never inverted between two assignments. From 0..1 to 2..3 the maximum becomes 3, then
        // the minimum 2; from 2..3 to 0..1 this step is skipped, and the minimum falls to 0 before
        // the maximum falls to 1.
        if (top > a.minimum) a.maximum = top;
        a.minimum = std::min(bottom, top);
        a.maximum = std::max(bottom, top);
        a.automatic = false;
    });
}

// Switches automatic scaling on and never off: clearing "No Stop" does not bring a fixed axis
// back. With 1000 ms, one cycle and "No Stop" clear, the axis stays as it was.
void TDoexpCP::automaticTimeAxis() {
    if (!Chart1 || !NoStop) return;
    const bool automatic = NoStop->isChecked() || VStartTime->value() == 0 || Cycles->value() > 1;
    if (automatic) Chart1->editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.automatic = true; });
}

void TDoexpCP::tmpChartZoom() {
    TDoexpbase::tmpChartZoom();
    automaticTimeAxis();
}

void TDoexpCP::FormActivate() {
    TDoexpCA::FormActivate();
    // The current range follows the requested currents; the emulated galvanostat offers its list.
    if (techniqueIndex != technique::ECP) {
        IV->hide();
        if (QLabel* l = labelOf(IV)) l->hide();
    }
}

// Activation is repeated at each showing, so FormActivate must stay harmless when it runs more
// than once.
void TDoexpCP::showEvent(QShowEvent* event) {
    TDoexpCA::showEvent(event);
    FormActivate();
}

// The base lays out its own axes first, so the potential title and limits set here are the ones
// that remain. A call made before the edits exist ends after the base part.
void TDoexpCP::initGraph() {
    TDoexpCA::initGraph();
    if (!Chart1 || !EstartI) return;
    Chart1->editAxis(ChartAxisId::Left, [](ChartAxis& a) {
        a.title = QStringLiteral("Potential(V)");
        a.labelFormat = QStringLiteral("0.000");
    });
    // The axis of the potential limits; their range goes to the instrument with the start itself.
    potentialAxis();
    writeSummary(*Chart1);
    automaticTimeAxis();
}

// Returns true only when the run was accepted; the emulated galvanostat relies on this before it
// starts its loop. A failed check or unusable settings refuse the run before anything is
// configured.
bool TDoexpCP::startCurrentRun(bool sendSetpoint) {
    setfilter();
    if (!checkparam()) {
        run().refuse();
        return false;
    }
    // One snapshot serves both the request and the acquisition, so the two cannot disagree about
    // what was typed.
    const CurrentSettings s = currentSettings();
    std::string problem;
    std::optional<RunRequest> request =
        currentRunRequest(techniqueIndex, s, options(), uqor(), model(), sendSetpoint, &problem);
    if (!request) {
        messages().show({MessageKind::Warning, MessageButtons::Ok, {}, parametersErrorText(problem)});
        run().refuse();
        return false;
    }
    // Comes after the request, which puts the stage counts into the options read here, and before
    // the start, so that the first samples meet a configured acquisition. The setpoint is computed
    // anew from the snapshot, since the member may still hold an earlier conversion.
    configureCurrentAcquisition(run().acquisition(), techniqueIndex, s,
                                currentSetpointOf(techniqueIndex, s, model(), SetpointConstants::of(uqor())),
                                options(), uqor(), model());
    run().range().settling.state = 0;
    // A list without a selection reports index -1, which would become 255 in the unsigned byte; it
    // is taken as 0.
    run().range().startRangeIndex = static_cast<std::uint8_t>(std::max(0, IV->currentIndex()));
    if (!startRequest(std::move(request))) return false;
    automaticTimeAxis();
    return true;
}

void TDoexpCP::StartbtnClick() {
    commitTypedValues(*this);
    // The setpoints of the currents shown go out again with the start, as a run without the window sends
    // them: the instrument then holds what the window shows whatever was sent since they last changed.
    startCurrentRun(true);
}

void TDoexpCP::onTick(const TickResult& result) {
    plotLive(result);
    readoutTime = result.sampleTime;
    Edit1->setText(QString::asprintf("%.0f", readoutTime));
    Edit2->setText(QString::asprintf("%5.4f", result.potential));
}

void TDoexpCP::paintWaveform(QPainter& painter, const QRect& area) {
    TDoexpbase::paintWaveform(painter, area);
    // Qt's y axis points down, so the initial level at y0 + 25 is drawn below the final one at y0
    // - 25. Each stage is 80 pixels wide, from 15 to 95 and from 95 to 175, with short ticks at
    // its ends.
    const double y0 = area.height() / 2;
    painter.save();
    painter.translate(area.topLeft());
    painter.setPen(QPen(Qt::red, 1));
    painter.drawLine(QPointF(15, y0 + 25), QPointF(95, y0 + 25));
    painter.drawLine(QPointF(95, y0 + 25), QPointF(95, y0 - 25));
    painter.drawLine(QPointF(95, y0 - 25), QPointF(175, y0 - 25));
    painter.setPen(QPen(QColor(0, 0x80, 0), 1));
    for (double x : {15.0, 95.0}) painter.drawLine(QPointF(x, y0 + 25), QPointF(x, y0 + 29));
    for (double x : {95.0, 175.0}) painter.drawLine(QPointF(x, y0 - 25), QPointF(x, y0 - 29));
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(painter.font());
    const std::pair<const char*, QPointF> labels[] = {
        {"Ii", {15, y0 + 10}}, {"ti", {55, y0 + 30}}, {"If", {170, y0 - 23}}, {"tf", {130, y0 - 40}}};
    for (const auto& [text, at] : labels)
        painter.drawText(QPointF(at.x(), at.y() + metrics.ascent()), QString::fromLatin1(text));
    painter.restore();
}

// --- TDoexpET --------------------------------------------------------------------------------------

TDoexpET::TDoexpET(Tuqor& uqor, ExperimentHost* host, QWidget* parent)
    : TDoexpCP(uqor, host, parent, technique::Et) {
    setWindowTitle(QStringLiteral("E~t Curve"));
    RadioGroup2->setTitle(QStringLiteral("Setup"));
    BDummy->setText(QStringLiteral("Open Circuit"));
    RadioGroup3->setTitle(QStringLiteral("Stop When E(mV)"));
    // The final stage is given no time and no current before its widgets are hidden, because
    // currentSettings still reads them.
    VEndTime->setValue(0);
    EendI->setText(QStringLiteral("0"));
    for (QWidget* w : std::initializer_list<QWidget*>{VEndTime, EendI, Cycles}) {
        w->hide();
        if (QLabel* l = labelOf(w)) l->hide();
    }
    // The caption of the final current belongs to the covered spin VEndE, so it has to be hidden
    // through that one.
    if (QLabel* l = labelOf(VEndE)) l->hide();
    NoStop->show();
    StopGroup->setTitle(QStringLiteral("Stop If E(mV)"));
    StopGroup->show();
    StopE->show();
}

void TDoexpET::initGraph() {
    TDoexpCP::initGraph();
    if (!Chart1 || !EstartI) return;
    Chart1->editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Potential(V)"); });
    // The CP part above only draws the limits; this call also sends the potential range that fits
    // them.
    EmaxEChange();
    writeSummary(*Chart1);
}

// --- TDoexpCDC -------------------------------------------------------------------------------------

TDoexpCDC::TDoexpCDC(Tuqor& uqor, ExperimentHost* host, QWidget* parent)
    : TDoexpCP(uqor, host, parent, technique::CDC) {
    setWindowTitle(QStringLiteral("Charge-Dischage Curve"));
    if (QLabel* l = labelOf(VStartTime)) l->setText(QStringLiteral("Stop E (mV)"));
    if (QLabel* l = labelOf(VEndTime)) l->setText(QStringLiteral("Stop E (mV)"));
    if (QLabel* l = labelOf(Cycles)) l->setText(QStringLiteral("Segs"));
    // These spins hold potentials in this window: 4200 mV ends a charge and 1000 mV a discharge.
    // They still reach the settings through the fields named as times.
    VStartTime->setValue(4200);
    VEndTime->setValue(1000);
}

void TDoexpCDC::FormCreate() {
    TDoexpCP::FormCreate();
    techniqueCode = 204;
    // The booster goes off with every end of the run (its own stop).
    run().stopSettings.boosterOff = true;
}

void TDoexpCDC::StartbtnClick() {
    commitTypedValues(*this);
    // The start converts the currents itself and switches the booster in.
    if (Chart1) Chart1->editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.automatic = true; });
    // Set again at each start, so a stop setting changed since creation does not carry over into
    // the run.
    run().stopSettings.boosterOff = true;
    // Repeated after an accepted start, so the time axis ends up automatic whatever the start did
    // to it.
    if (startCurrentRun(true) && Chart1)
        Chart1->editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.automatic = true; });
}

void TDoexpCDC::initGraph() {
    TDoexpCP::initGraph();
    if (!Chart1 || !EstartI) return;
    const double maximum = (VStartTime->value() + VEndTime->value()) / 1000.0;
    Chart1->editAxis(ChartAxisId::Bottom, [&](ChartAxis& a) {
        a.minimum = 0;
        a.maximum = maximum;
        a.title = QStringLiteral("Time(s)");
        a.automatic = true;
    });
    Chart1->editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Potential(V)"); });
    writeSummary(*Chart1);
}

// The pointer leads into the run's own acquisition, so the caller must not keep it once that
// acquisition or its rule is replaced. It is null when the acquisition is of another type or has
// no rule.
const ChargeDischargeRule* TDoexpCDC::rule() {
    auto* a = dynamic_cast<PotentialAcquisition*>(&run().acquisition());
    return a && a->chargeDischarge ? &*a->chargeDischarge : nullptr;
}

// --- TDoexpECP -------------------------------------------------------------------------------------

TDoexpECP::TDoexpECP(Tuqor& uqor, ExperimentHost* host, QWidget* parent)
    : TDoexpCP(uqor, host, parent, technique::ECP),
      galvanostat_(std::make_unique<EmulatedGalvanostat>(uqor, run())) {
    setWindowTitle(QStringLiteral("Emulated Chronopotentiometry"));
    if (QLabel* l = labelOf(EstartI)) l->setText(QStringLiteral("Initial I(uA)"));
    if (QLabel* l = labelOf(VStartE)) l->setText(QStringLiteral("Initial I(uA)"));
    if (QLabel* l = labelOf(VEndE)) l->setText(QStringLiteral("Final I(uA)"));
    // 100000 us makes the loop record every 100 ms. Set before the connection below, so it does
    // not trigger a conversion through it.
    samplerate->setValue(100000);
    // The range list at the top of the measurement box, shown.
    QGridLayout* grid = measurementGrid();
    if (QLabel* l = labelOf(IV)) {
        grid->removeWidget(l);
        grid->addWidget(l, 0, 0);
        l->show();
    }
    grid->removeWidget(IV);
    grid->addWidget(IV, 0, 1, 1, 2);
    IV->show();
    // The sample interval is also the loop's record interval, so a change has to pass through
    // EstartIChange, which configures the loop anew.
    connect(samplerate, &QSpinBox::valueChanged, this, [this] { EstartIChange(); });
    // The loop delivers its points here, in seconds and volts, and each goes straight to the first
    // series and the readouts. The status line is written only when the window is hosted.
    connect(galvanostat_.get(), &EmulatedGalvanostat::recorded, this, [this](double t, double volts) {
        if (Chart1)
            if (ChartSeries* s = Chart1->seriesAt(0)) s->addXY(t, volts);
        readoutTime = t;
        Edit1->setText(QString::asprintf("%5.4f", t));
        Edit2->setText(QString::asprintf("%5.4f", volts));
        if (hosted) {
            this->host()->setStatusText(0, QStringLiteral("T(s)=") + Edit1->text());
            this->host()->setStatusText(1, QStringLiteral("E(V)=") + Edit2->text());
        }
    });
}

// Defined here, where EmulatedGalvanostat is a complete type, as its unique_ptr needs in order to
// delete it.
TDoexpECP::~TDoexpECP() = default;

void TDoexpECP::FormCreate() {
    TDoexpCP::FormCreate();
    galvanostat_->controller = EcpController{};
    IV->show();
}

void TDoexpECP::VEndTimeChange() {
    TDoexpCP::VEndTimeChange();
    if (EstartI) applyCurrentTimes(technique::ECP, options(), currentSettings());
}

// Replaces the CP conversion: the currents are in uA, and the pair yields one range exponent, two
// setpoints and the loop interval. The exponent must be 0 to 5; otherwise the range, the spins and
// the loop keep their last state.
void TDoexpECP::EstartIChange() {
    if (!EstartI) return;
    const std::optional<double> is = currentNumber(EstartI->text().toStdString());
    const std::optional<double> ie = currentNumber(EendI->text().toStdString());
    if (!is || !ie) return;
    request = ecpRequest(*is, *ie);
    // Both currents 0 (or beyond the ranges): no range has them, and nothing is sent.
    if (!request || request->exponent < 0 || request->exponent > 5) return;
    rangeExponent = static_cast<std::uint8_t>(request->exponent);
    uqor().setcurrentrange(rangeExponent);
    // The list shows the range the currents chose (range c reads across 10^(c+3) ohm: a full scale of
    // 5 x 10^(3-c) uA); choosing another from it measures on that one until the currents change.
    const double fullScale = 5.0 * std::pow(10.0, 3 - request->exponent);
    for (int i = 0; i < IV->count(); ++i) {
        const std::optional<int> code = rangeCodeOfIndex(model(), i);
        // Full scales are computed in floating point, so they are compared within a billionth of
        // the value rather than for equality. If no entry matches, the selection stays as it is.
        if (code && std::fabs(halvex::rangeFullScale(*code) - fullScale) <= 1e-9 * fullScale) {
            IV->setCurrentIndex(i);
            break;
        }
    }
    VStartE->setValue(static_cast<int>(std::clamp<std::int64_t>(request->startSetpoint, INT_MIN, INT_MAX)));
    VEndE->setValue(static_cast<int>(std::clamp<std::int64_t>(request->endSetpoint, INT_MIN, INT_MAX)));
    EmaxEChange();
    applyCurrentTimes(technique::ECP, options(), currentSettings());
    // The record interval is passed in whole milliseconds and is at least 1: 10000 us gives 10,
    // while 500 us would give 0 and is raised to 1.
    galvanostat_->configure(ecpSchedule(currentSettings()), request->loopMs,
                            std::max(1, samplerate->value() / 1000));
}

void TDoexpECP::StartbtnClick() {
    commitTypedValues(*this);
    // Brings the range and setpoints up to date with the committed text before the start reads the
    // window.
    EstartIChange();
    if (!startCurrentRun(false)) return;
    // Configured again after the start was accepted, because EstartIChange may have returned
    // before reaching its own configure call. Without a request the loop interval is 5 ms.
    galvanostat_->configure(ecpSchedule(currentSettings()), request ? request->loopMs : 5,
                            std::max(1, samplerate->value() / 1000));
    galvanostat_->start();
}

void TDoexpECP::onRunEnded(RunEnd end) {
    // The loop stops before the base handles the end, so it adds no further points to a finished
    // run. A refused start comes through here too, with the loop not started.
    galvanostat_->stop();
    TDoexpCP::onRunEnded(end);
    // After a real run the currents are converted again, which sends their range and prepares the
    // loop for the next start. A refusal skips this.
    if (end != RunEnd::Refused) EstartIChange();
}

void TDoexpECP::initGraph() {
    TDoexpCP::initGraph();
    if (!Chart1 || !EstartI) return;
    Chart1->editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Potential(V)"); });
    EmaxEChange();
    writeSummary(*Chart1);
}

}  // namespace halvex
