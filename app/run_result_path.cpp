#include "app/run_result_path.h"

#include <QAction>
#include <QCheckBox>
#include <QEventLoop>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include "app/analysis_commands.h"
#include "app/main_window.h"
#include "app/shell_logic.h"
#include "engine/expbase.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

const QString kRunCaption = QStringLiteral("Run!");
const QString kStopCaption = QStringLiteral("Stop!");
// The word a finished run on the internal resistor leaves, until the next run starts.
const QString kOnDummy = QStringLiteral("Measured on the Dummy cell");
const QString kWindowShown = QStringLiteral("Start, Stop and Dummy are in the window now (F9, F10)");

qsizetype pointsOf(const ChartContent& chart) {
    qsizetype points = 0;
    for (int i = 0; i < chart.seriesCount(); ++i) points += chart.series(i).count();
    return points;
}

}  // namespace

TRunResultPath::TRunResultPath(TMainform& main) : QObject(&main), main_(main) {}

// --- Status bar -------------------------------------------------------------------------------------

void TRunResultPath::buildPanels() {
    QStatusBar* bar = main_.statusBar();
    const auto panel = [bar](const QString& name, int width) {
        auto* label = new QLabel(bar);
        label->setObjectName(name);
        label->setMinimumWidth(width);
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        bar->addPermanentWidget(label);
        return label;
    };
    // Which of the two the next run measures, at all times: a run on the internal resistor gives a
    // perfectly plausible straight line, and only this word tells it from the cell's.
    cellPanel_ = panel(QStringLiteral("CellPanel"), 56);
    cellPanel_->setToolTip(
        QStringLiteral("The next run measures the cell (Cell) or the internal dummy "
                       "resistor (Dummy); the Cell button switches."));
    attachPanel_ = panel(QStringLiteral("AttachPanel"), 110);
    showCell(false);
    showDetached();
}

void TRunResultPath::showCell(bool realCell) {
    if (cellPanel_) cellPanel_->setText(realCell ? QStringLiteral("Cell") : QStringLiteral("Dummy"));
}

void TRunResultPath::showAttached(std::uint32_t serial) {
    if (attachPanel_) attachPanel_->setText(QString::number(serial) + QStringLiteral(" Attached"));
}

void TRunResultPath::showDetached() {
    if (attachPanel_) attachPanel_->setText(QStringLiteral("Not conneted"));
}

// --- Runs -------------------------------------------------------------------------------------------

void TRunResultPath::bind(TDoexpbase& window) {
    window_ = &window;
    runGoing_ = false;
    heldRun_ = pending_ = false;
    ExperimentRun& run = window.run();
    // After the window's own end handler, which has rebuilt the filtered curves into its Chart1.
    connect(&run, &ExperimentRun::runStarted, this, [this, w = &window] { onRunStarted(*w); });
    connect(&run, &ExperimentRun::runEnded, this, [this, w = &window](RunEnd end) { onRunEnded(*w, end); });
}

bool TRunResultPath::ownChartOf(const TDoexpbase& window) const {
    return window.Chart1 && window.Chart1 != main_.mainChart();
}

void TRunResultPath::onRunStarted(TDoexpbase& window) {
    runGoing_ = true;
    main_.setRunButton(kStopCaption, 19);
    if (main_.statusPanel(2)->text() == kOnDummy) main_.setStatusText(2, QString());
    onDummy_ = window.BDummy && window.BDummy->isChecked();
    const bool armed = armed_;
    armed_ = false;
    if (!ownChartOf(window)) {
        // Plotting into the main chart: the curves there went with the window's initGraph, and with
        // them what was written about them.
        if (armed && titleOfOthers_) freshTexts(true);
        main_.peakDisplayMode = 0;
        main_.analysis().clearPeaks();
    } else {
        // The main chart keeps what it holds until the new curves come; whether that was saved is
        // asked then, not at every keystroke of a run that may yet be refused.
        otherUnsaved_ = !main_.DataSaved;
        heldRun_ = true;
        pending_ = true;
    }
    main_.DataSaved = false;
}

void TRunResultPath::onRunEnded(TDoexpbase& window, RunEnd end) {
    runGoing_ = false;
    main_.setRunButton(kRunCaption, 18);
    if (end != RunEnd::Refused) {
        const ChartContent* curves = window.Chart1 ? window.Chart1 : &window.tmpContent();
        // A programme that played to its end without a single sample measured nothing: say so rather
        // than leave an empty chart as the result. The curves counted are the run's own, wherever it
        // drew them.
        if (end == RunEnd::Finished && pointsOf(*curves) == 0)
            showMessage("The run produced no point: the instrument sent no sample before it ended.");
        if (ownChartOf(window) && pending_ && !holdBack_) takeHome(window);
        if (onDummy_ && pointsOf(*curves) > 0) main_.setStatusText(2, kOnDummy);
    } else if (ownChartOf(window)) {
        // Refused: nothing was measured, and the window's chart holds what it held.
        pending_ = false;
    }
    Q_EMIT main_.runEnded(end);
}

bool TRunResultPath::askAboutOthers() {
    // The main chart still shows the curves of an earlier run nobody has saved or given up.
    const bool dataSaved = main_.DataSaved;
    main_.DataSaved = false;
    if (!main_.checkdatasave()) {
        main_.DataSaved = dataSaved;
        return false;
    }
    otherUnsaved_ = false;
    return true;
}

bool TRunResultPath::takeHome(TDoexpbase& window) {
    if (otherUnsaved_ && !askAboutOthers()) return false;
    freshTexts(false);
    placeInMainChart(window.tmpContent(), false);
    pending_ = false;
    main_.DataSaved = false;
    Q_EMIT resultPlaced();
    return true;
}

// --- The technique window shown ------------------------------------------------------------------------

bool TRunResultPath::showWindow(TDoexpbase& window, bool* heldRun) {
    heldRun_ = pending_ = false;
    // While the window is up the main window takes no input: its Run (F9) and Stop (F10) act on the
    // window's run here, and the status bar says where they are.
    // (The window's children, so that they go with it whatever happens while it is shown.)
    const QPointer<QShortcut> run = new QShortcut(QKeySequence(Qt::Key_F9), &window);
    const QPointer<QShortcut> stop = new QShortcut(QKeySequence(Qt::Key_F10), &window);
    connect(run, &QShortcut::activated, &window, [&window] {
        if (!window.run().running() && window.Startbtn->isEnabled()) window.StartbtnClick();
    });
    connect(stop, &QShortcut::activated, &window, [&window] {
        if (window.run().running()) window.StopClick();
    });
    const QString before = main_.statusPanel(2)->text();
    main_.setStatusText(2, kWindowShown);
    bool accepted = false;
    ChartContent kept;
    bool restore = false;
    for (;;) {
        if (restore)
            QTimer::singleShot(0, &window, [&window, &kept] {
                window.tmpContent().copyFrom(kept);
                window.tmpChart->requestRedraw();
            });
        restore = false;
        accepted = window.exec() == QDialog::Accepted;
        if (runGoing_ && ownChartOf(window)) {
            // Left while its run goes on: the run's curves so far become the main chart's, and the run
            // draws on into them there, once the curves the main chart holds are saved or given up.
            if (!otherUnsaved_ || askAboutOthers()) {
                freshTexts(false);
                placeInMainChart(window.tmpContent(), false);
                window.Chart1 = main_.mainChart();
                pending_ = false;
                main_.DataSaved = false;
                break;
            }
            // Cancelled: nothing is given up. The run stops, its curves stay in the window, and the
            // window comes back with them.
            holdBack_ = true;
            window.StopClick();
            if (runGoing_) {
                QEventLoop ended;
                connect(&window.run(), &ExperimentRun::runEnded, &ended, &QEventLoop::quit);
                ended.exec();
            }
            holdBack_ = false;
        } else if (!pending_) {
            break;
        } else if (accepted) {
            // Save takes the run's curves into the main chart, after the question about the others.
            if (takeHome(window)) break;
        } else {
            // Closed with the run's curves in its own chart only (their question was cancelled).
            const MessageAnswer answer = messages().show(
                {MessageKind::Warning,
                 MessageButtons::YesNoCancel,
                 {},
                 "The curves of the last run are only in this window.\nKeep them in the main "
                 "chart? (Yes keeps them, No discards them, Cancel goes back to the window.)"});
            if (answer == MessageAnswer::No) {
                pending_ = false;
                break;
            }
            if (answer == MessageAnswer::Yes && takeHome(window)) break;
        }
        // Back to the window, which shows its run's curves again (showing it lays out a fresh chart).
        kept.copyFrom(window.tmpContent());
        restore = true;
    }
    delete run;
    delete stop;
    if (heldRun) *heldRun = heldRun_;
    if (main_.statusPanel(2)->text() == kWindowShown) main_.setStatusText(2, before);
    return accepted;
}

void TRunResultPath::aboutToStart() {
    titleOfOthers_ = pointsOf(*main_.mainChart()) > 0;
    armed_ = true;
}

// --- The main chart -----------------------------------------------------------------------------------

void TRunResultPath::placeInMainChart(const ChartContent& source, bool withTitle) {
    main_.clearSelectedSeries();
    main_.peakDisplayMode = 0;
    ChartContent& main = *main_.mainChart();
    {
        ChartContent::UpdateBlock block(main);
        main.removeAllSeries();
        for (int i = 0; i < source.seriesCount(); ++i) main.addSeriesCopy(source.series(i));
        main.setAxis(ChartAxisId::Left, source.leftAxis());
        main.setAxis(ChartAxisId::Bottom, source.bottomAxis());
        // The words and their look come from the source; where and whether they are drawn stays the
        // main chart's own (the window's chart hides its texts while the window shows).
        for (ChartTextId id : {ChartTextId::Title, ChartTextId::SubTitle}) {
            if (id == ChartTextId::Title && !withTitle) continue;
            ChartText text = source.text(id);
            const ChartText& own = main.text(id);
            text.visible = own.visible;
            text.customPosition = own.customPosition;
            text.left = own.left;
            text.top = own.top;
            main.setText(id, text);
        }
        // The peak lines, baselines and concentrations were of the curves just replaced.
        main.setTextLines(ChartTextId::SubFoot, {});
    }
    // The main chart's events and look re-applied to what it now holds.
    main_.setchart();
    main_.chartView()->requestRedraw();
}

void TRunResultPath::freshTexts(bool titleToo) {
    ChartContent& main = *main_.mainChart();
    // A title the user gave curves that are shown no more would now describe the wrong experiment;
    // one given to an empty chart (after Setup, before the run) is the coming experiment's.
    const bool titleOfOthers = titleToo || pointsOf(main) > 0;
    {
        ChartContent::UpdateBlock block(main);
        main.setTextLines(ChartTextId::SubFoot, {});
        if (titleOfOthers) main.setTextLines(ChartTextId::Title, {QString::fromUtf8(kMainChartTitle)});
    }
    main_.peakDisplayMode = 0;
    main_.analysis().clearPeaks();
    main_.chartView()->requestRedraw();
}

}  // namespace halvex
