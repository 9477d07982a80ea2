/*
 * Carries out the commands that change or evaluate the chart's curves, and draws the overlays that
 * belong to them. The constructor binds actions by name to handlers, which read the picked series
 * and markers from the main window, call the calculations and write the results to the chart, its
 * subfoot and the peak table. Handlers that change curves call recordStep first, so that undo
 * finds the earlier state. peakDisplayMode links both halves: a handler sets it, and the next
 * redraw picks the overlay by it.
 */
#include "app/analysis_commands.h"

#include <qcustomplot.h>

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "analysis/curve_processing.h"
#include "app/chart_peaks.h"
#include "app/data_file_commands.h"
#include "app/main_window.h"
#include "app/report.h"
#include "app/standard_curve_dialog.h"
#include "engine/expbase.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

// The unit between the parentheses of an axis title ("Current (uA)" -> "uA").
std::string unitOfTitle(const QString& title) {
    // The last pair of parentheses counts, so "Current (a) (uA)" gives "uA". Empty parentheses
    // give an empty unit; a missing or reversed pair gives "uA".
    const qsizetype open = title.lastIndexOf(QLatin1Char('('));
    const qsizetype close = title.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close <= open) return "uA";
    return title.mid(open + 1, close - open - 1).toStdString();
}

}  // namespace

TAnalysisCommands::TAnalysisCommands(TMainform& mainform) : main_(mainform) {
    // A name without an action is passed over, so the window need not have all of them. With
    // `this` as context object, Qt drops the connections when this object goes.
    const auto bind = [this](const char* name, void (TAnalysisCommands::*handler)()) {
        if (QAction* a = main_.action(QString::fromLatin1(name)))
            connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    };
    bind("Smooth1", &TAnalysisCommands::Smooth1Click);
    bind("Differential1", &TAnalysisCommands::Differential1Clicka);
    bind("Integral1", &TAnalysisCommands::Integral1Click);
    bind("FindPeak1", &TAnalysisCommands::FindPeak1Click);
    bind("AutoFindPeak1", &TAnalysisCommands::AutoFindPeak1Click);
    bind("AutoPeakButton", &TAnalysisCommands::AutoFindPeak1Click);
    bind("RemovePeak1", &TAnalysisCommands::DeleteClick);
    bind("RemovePeakButton", &TAnalysisCommands::DeleteClick);
    bind("StandardCurve1", &TAnalysisCommands::StandardCurve1Click);
    bind("TafelFit1", &TAnalysisCommands::TafelFitClick);
    // A file opened into the chart: its peaks and its history start afresh.
    main_.dataFiles().clearPeaks = [this] {
        clearPeaks();
        forgetHistory();
    };
    // The summary, the peak list and the legend are placed over the plot area by the chart view after
    // every layout (ChartView::setAfterDrawPlacement, switched on by setchart).
}

// The hook set in the constructor holds `this`, so it must go before the object does. It also
// means that main_ and its dataFiles() have to outlive this object.
TAnalysisCommands::~TAnalysisCommands() { main_.dataFiles().clearPeaks = nullptr; }

// --- Curve processing -------------------------------------------------------------------------------

void TAnalysisCommands::Smooth1Click() {
    // A cancelled prompt ends the command silently, while text that is not an integer is reported.
    const auto answer = prompts().input({"Input Box", "Smooth level:", ""});
    if (!answer) return;
    bool ok = false;
    const int level = QString::fromStdString(*answer).trimmed().toInt(&ok);
    if (!ok) {
        showMessage("'" + *answer + "' is not a valid integer value");
        return;
    }
    ChartContent& chart = *main_.mainChart();
    std::vector<int> targets;
    // A valid selection limits the command to that curve; otherwise every curve with points is
    // smoothed.
    const int selected = main_.SelectedSeries;
    if (selected >= 0 && selected < chart.seriesCount())
        targets.push_back(selected);
    else
        for (int i = 0; i < chart.seriesCount(); ++i)
            if (!chart.series(i).isEmpty()) targets.push_back(i);
    if (targets.empty()) return;
    // Every curve is checked first, so that a refusal leaves all of them as they were.
    for (int i : targets) {
        const std::string refusal =
            analysis::smoothRefusal(level, static_cast<std::size_t>(chart.series(i).count()));
        if (!refusal.empty()) {
            showMessage(refusal);
            return;
        }
    }
    // Recorded after all checks and before the first change: a refused command leaves no step
    // behind, and the step holds the curves as they were.
    recordStep(QStringLiteral("Smooth, level %1").arg(level));
    {
        // The inner scope ends the update block before the redraw is asked for.
        ChartContent::UpdateBlock block(chart);
        for (int i : targets) {
            ChartSeries& s = chart.series(i);
            s.setPoints(s.xValues(), analysis::smoothedAscending(s.xValues(), s.yValues(), level));
            s.setTitle(withNote(s.title(), smoothedNote(level)));
        }
    }
    main_.DataSaved = false;
    main_.chartView()->requestRedraw();
}

void TAnalysisCommands::Differential1Clicka() {
    ChartContent& chart = *main_.mainChart();
    // The selection can be out of range, so both bounds are checked before it is used as an index.
    const int selected = main_.SelectedSeries;
    if (selected < 0 || selected >= chart.seriesCount()) {
        showMessage("No serie selected!");
        return;
    }
    recordStep(QStringLiteral("Differential"));
    const ChartSeries& source = chart.series(selected);
    // The new points and the title are both taken from `source` before addSeries. The reference is
    // not used afterwards, so it does not matter whether adding a series moves the others.
    analysis::CurveData d = analysis::differenceSeriesAscending(source.xValues(), source.yValues());
    const QString title = withNote(source.title(), differentialNote());
    chart.addSeries(title).setPoints(std::move(d.x), std::move(d.y));
    main_.DataSaved = false;
    main_.chartView()->requestRedraw();
}

void TAnalysisCommands::Integral1Click() {
    ChartContent& chart = *main_.mainChart();
    const int selected = main_.SelectedSeries;
    // Without a valid selection this command does nothing and shows no message, unlike
    // Differential.
    if (selected < 0 || selected >= chart.seriesCount()) return;
    recordStep(QStringLiteral("Integral"));
    const ChartSeries& source = chart.series(selected);
    // As in Differential, everything needed from `source` is read before the chart gains a series.
    // The result is a new curve and the source stays as it was.
    analysis::CurveData c = analysis::cumulativeSeriesAscending(source.xValues(), source.yValues());
    const QString title = withNote(source.title(), integralNote());
    chart.addSeries(title).setPoints(std::move(c.x), std::move(c.y));
    main_.DataSaved = false;
    main_.chartView()->requestRedraw();
}

// --- Undo and Redo -------------------------------------------------------------------------------------

void TAnalysisCommands::recordStep(const QString& what) {
    // Must run before the change it describes. Chart, peak table and display mode go in together,
    // so that a restored chart gets the peaks and overlay that belonged to it. The Tafel fit is
    // not passed and is not part of a step.
    history_.record(*main_.mainChart(), table_, main_.peakDisplayMode, what);
    emit historyChanged();
}

void TAnalysisCommands::forgetHistory() {
    history_.clear();
    emit historyChanged();
}

namespace {

// After the curves were put back: a picked curve that is gone is picked no more.
void afterRestore(TMainform& main) {
    // Restoring can shorten the list of series; an index still in range is kept.
    if (main.SelectedSeries >= main.mainChart()->seriesCount()) main.clearSelectedSeries();
    main.DataSaved = false;
    main.chartView()->requestRedraw();
}

}  // namespace

bool TAnalysisCommands::undo() {
    // The run is checked first, so the history is not touched while one is going. False also means
    // that there was nothing to undo, and no signal is sent in either case.
    if (main_.runGoing() || !history_.undo(*main_.mainChart(), table_, main_.peakDisplayMode)) return false;
    afterRestore(main_);
    emit peaksChanged();
    emit historyChanged();
    return true;
}

bool TAnalysisCommands::redo() {
    // Mirrors undo(), with the same refusal during a run and the same signals after success.
    if (main_.runGoing() || !history_.redo(*main_.mainChart(), table_, main_.peakDisplayMode)) return false;
    afterRestore(main_);
    emit peaksChanged();
    emit historyChanged();
    return true;
}

// --- Peaks ---------------------------------------------------------------------------------------------

int TAnalysisCommands::scandirection() const {
    // The shown data's own parameters first (what LoadParams would put into the technique window), then
    // the technique window's.
    std::optional<double> initial, final;
    // Both fields must exist, or both values stay empty; one end alone gives no direction. The
    // window is only read, never created here.
    if (const TDoexpbase* window = main_.CurrentTechnique(); window && window->VStartE && window->VEndE) {
        initial = window->VStartE->value();
        final = window->VEndE->value();
    }
    return chartScanDirection(*main_.mainChart(), initial, final);
}

void TAnalysisCommands::addSubFootLine(const std::string& line) {
    main_.mainChart()->editText(ChartTextId::SubFoot,
                                [&line](ChartText& t) { t.lines.append(QString::fromStdString(line)); });
}

analysis::StandardCurve TAnalysisCommands::standardCurve(int number) const {
    // The base is worked out anew on each call, so a change of project takes effect at the next
    // lookup.
    return standardCurveAt(standardCurveBase(), number);
}

void TAnalysisCommands::findpeak(int series) {
    ChartContent& chart = *main_.mainChart();
    if (series < 0 || series >= chart.seriesCount()) return;
    // The callback fetches a standard curve by number when the search asks for it.
    const analysis::SearchResult result =
        findChartPeaks(chart, series, scandirection(), table_, [this](int n) { return standardCurve(n); });
    // An error does not end the method: lines that came with it are still added to the subfoot.
    if (!result.error.empty()) showMessage(result.error);
    for (const std::string& line : result.lines) addSubFootLine(line);
    main_.peakDisplayMode = 3;
}

void TAnalysisCommands::AutoFindPeak1Click() {
    const ChartContent& chart = *main_.mainChart();
    const int selected = main_.SelectedSeries;
    // With a valid selection only that curve is searched, otherwise all of them in order.
    if (selected >= 0 && selected < chart.seriesCount())
        findpeak(selected);
    else
        for (int i = 0; i < chart.seriesCount(); ++i) findpeak(i);
    // findpeak sets the mode too, but with no series in the chart it is not called at all.
    main_.peakDisplayMode = 3;
    main_.chartView()->requestRedraw();
    // Sent once after the loop, so listeners see the complete table and not a state between two
    // curves.
    emit peaksChanged();
}

void TAnalysisCommands::FindPeak1Click() {
    const int selected = main_.SelectedSeries;
    // A manual measurement works on one curve, so without a valid selection the command does
    // nothing.
    if (selected >= 0 && selected < main_.mainChart()->seriesCount()) manualfindpeak();
}

void TAnalysisCommands::manualfindpeak() {
    // Measured before the markers are put in order, so the measurement gets them as they were set.
    const ManualMeasurement m =
        measureManualPeak(*main_.mainChart(), main_.SelectedSeries, main_.MarkerA, main_.MarkerB);
    // Equal markers span no baseline; the message is shown and mode and index stay as they were.
    if (main_.MarkerA == main_.MarkerB) {
        showMessage(m.error);
        return;
    }
    // From here on MarkerA is the lower index, and that stays so even when no peak was found.
    if (main_.MarkerA > main_.MarkerB) std::swap(main_.MarkerA, main_.MarkerB);
    if (!m.peak) {
        showMessage(m.error);
        return;
    }
    // Kept for drawOverlays, which drops the height line from this point to the line between the
    // markers.
    manualPeakIndex = m.peak->index;
    addSubFootLine(m.line);
    main_.peakDisplayMode = 2;
    main_.chartView()->requestRedraw();
}

void TAnalysisCommands::DeleteClick() {
    ChartContent& chart = *main_.mainChart();
    const QAction* addLines = main_.action(QStringLiteral("AddLinesButton"));
    // The state of this button decides what goes: the last curve when it is checked, otherwise the
    // last line of the subfoot.
    if (addLines && addLines->isChecked()) {
        // The last remaining curve is not removed. The test stands before recordStep, so a command
        // without effect leaves no undo step.
        if (chart.seriesCount() > 1) {
            recordStep(QStringLiteral("Remove Curve"));
            chart.removeSeries(chart.seriesCount() - 1);
        }
    } else if (!chart.subFoot().lines.isEmpty()) {
        recordStep(QStringLiteral("Remove Peak"));
        chart.editText(ChartTextId::SubFoot, [](ChartText& t) { t.lines.removeLast(); });
    }
    main_.chartView()->requestRedraw();
}

void TAnalysisCommands::clearPeaks() {
    table_.clear();
    // tafelSeries_ may keep its old number, because drawOverlays looks at tafel_ first.
    tafel_.reset();
    emit peaksChanged();
}

// --- Standard curves ------------------------------------------------------------------------------------

std::string TAnalysisCommands::standardCurveBase() const {
    // The result is a prefix, not always a folder: standardCurveFileName puts its text straight
    // after it.
    if (!main_.ProjectFileName.empty()) return main_.ProjectFileName;
    // No project: the per-user data folder, as for the calibration, never the folder the program was
    // started from.
    std::string folder = main_.userFolder();
    // Without the slash the file name would run into the folder's own name.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // mkpath creates missing parent folders too and does nothing when the folder is already there.
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

TSCdlg* TAnalysisCommands::standardCurveDialog() {
    // Comes first so that the dialog exists when it is looked up. The cast gives null when no
    // dialog, or one of another type, is found under that name, and the caller checks for it.
    main_.createLongLivedDialogs();
    return qobject_cast<TSCdlg*>(main_.longLivedDialog(QStringLiteral("Standard Curve Setup")));
}

void TAnalysisCommands::StandardCurve1Click() {
    TSCdlg* dialog = standardCurveDialog();
    if (!dialog) return;
    prompts().modal("Standard Curve Setup", [dialog] { return dialog->exec() == QDialog::Accepted; });
}

// --- Tafel --------------------------------------------------------------------------------------------

void TAnalysisCommands::TafelFitClick() {
    const ChartContent& chart = *main_.mainChart();
    int series = main_.SelectedSeries;
    // Without a valid selection the only curve with points is taken. The -1 marks that none has
    // been found yet, so meeting a second one ends with a request to select.
    if (series < 0 || series >= chart.seriesCount()) {
        series = -1;
        for (int i = 0; i < chart.seriesCount(); ++i) {
            if (chart.series(i).isEmpty()) continue;
            if (series >= 0) {
                showMessage("Select the polarisation curve to fit first (click it).");
                return;
            }
            series = i;
        }
    }
    if (series < 0) {
        showMessage("There is no curve to fit.");
        return;
    }
    const ChartSeries& s = chart.series(series);
    std::string error;
    const auto fit = analysis::fitTafel(s.xValues(), s.yValues(), &error);
    // A refused fit returns before anything is stored, so an earlier result and its overlay stay.
    if (!fit) {
        showMessage(error);
        return;
    }
    // Fit and series number are set together, since the overlay needs that series' axes to place
    // the line. The number is an index, so drawOverlays checks it against the chart each time.
    tafel_ = fit;
    tafelSeries_ = series;
    // The current unit is read from the title of the curve's own vertical axis.
    addSubFootLine(analysis::tafelText(*fit, unitOfTitle(chart.axis(s.verticalAxis()).title)));
    main_.peakDisplayMode = kTafelDisplayMode;
    main_.chartView()->requestRedraw();
}

// --- Drawing --------------------------------------------------------------------------------------------

void TAnalysisCommands::drawOverlays(QPainter& painter) {
    const ChartContent& chart = *main_.mainChart();
    const ChartView& view = *main_.chartView();
    // A value that an axis cannot map may come back as NaN or infinity, and such points must not
    // reach the painter.
    const auto finite = [](QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    // Paired with restore() at the end, so pen and brush do not leak into what is painted
    // afterwards. No branch may return in between.
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    const int mode = main_.peakDisplayMode;
    const int selected = main_.SelectedSeries;
    if (mode == 2 && main_.MarkerA != main_.MarkerB && selected >= 0 && selected < chart.seriesCount()) {
        const ChartSeries& s = chart.series(selected);
        const auto pixel = [&](std::int32_t i) {
            return view.seriesValueToPixel(selected, QPointF(s.x(i), s.y(i)));
        };
        const qsizetype n = s.count();
        // The markers and the peak index are stored apart from the curve, which may have become
        // shorter since, so each is checked against the present count.
        if (main_.MarkerA >= 0 && main_.MarkerB >= 0 && main_.MarkerA < n && main_.MarkerB < n &&
            manualPeakIndex >= 0 && manualPeakIndex < n) {
            const QPointF a = pixel(main_.MarkerA), b = pixel(main_.MarkerB), top = pixel(manualPeakIndex);
            if (finite(a) && finite(b) && finite(top)) {
                painter.drawLine(a, b);
                // `t` is how far the peak lies between the markers, and gives the height of the
                // baseline under it. With a = (100, 300), b = (200, 280) and the peak at x = 150,
                // t is 0.5 and the vertical line ends at y = 290. Markers at the same pixel column
                // use t = 0 in place of a division by zero.
                const double t = b.x() == a.x() ? 0.0 : (top.x() - a.x()) / (b.x() - a.x());
                painter.drawLine(top, QPointF(top.x(), a.y() + t * (b.y() - a.y())));
            }
        }
    }
    if (mode == 3) drawPeakBaselines(painter, view, table_);
    if (mode == kTafelDisplayMode && tafel_ && tafelSeries_ >= 0 && tafelSeries_ < chart.seriesCount()) {
        // Each branch runs from the corrosion potential 0.25 V outwards, the same reach as the
        // points used in the fit. Both start at icorr, so the lines meet there.
        for (const bool anodic : {true, false}) {
            const double e = tafel_->corrosionPotential;
            const analysis::TafelLine line =
                analysis::tafelLine(*tafel_, anodic, e, anodic ? e + 0.25 : e - 0.25);
            QPolygonF polygon;
            for (std::size_t k = 0; k < line.potential.size(); ++k) {
                const QPointF p =
                    view.seriesValueToPixel(tafelSeries_, QPointF(line.potential[k], line.current[k]));
                // A point left out does not break the line: its neighbours are joined directly.
                if (finite(p)) polygon << p;
            }
            painter.drawPolyline(polygon);
        }
    }
    painter.restore();
}

}  // namespace halvex
