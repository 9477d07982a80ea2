/*
 * Puts undo and redo, experiment information, curves from other files, fitting to the data and a
 * current density axis into the main window's menus, and carries them out on the main chart. The
 * undo history belongs to the analysis commands: steps are recorded there, and the menu items only
 * mirror its state. The information chosen for an experiment waits in current_ and goes onto the
 * chart when a run ends. Chart signals keep the density axis and the results panel's electrode
 * area in step. The constructor uses the menus, the analysis commands and the chart at once, so
 * these must exist before it runs.
 */
#include "app/notebook_commands.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "app/analysis_commands.h"
#include "app/curve_history.h"
#include "app/data_file_commands.h"
#include "app/experiment_dialog.h"
#include "app/experiment_info_dialog.h"
#include "app/figure_rules.h"
#include "app/main_window.h"
#include "app/report.h"
#include "app/results_panel.h"
#include "files/data_file.h"
#include "files/experiment_info.h"
#include "platform/chart/chart_view.h"
#include "platform/services/messages.h"

namespace halvex {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The settings have no empty value for the area, so zero or less stands for none and becomes
// nullopt here. bindExperimentDialog stores none as 0.0 again.
ExperimentInfo informationOfSettings(const Settings& settings) {
    return experimentinfo::fromChoices(
        qs(settings.workElectrode), qs(settings.referenceElectrode),
        settings.electrodeArea > 0 ? std::optional<double>(settings.electrodeArea) : std::nullopt,
        qs(settings.experimentComment));
}

// Compares the full text, ampersand included, among the bar's top-level menus only. Changing a
// menu's caption means changing the strings passed here; otherwise the result is nullptr.
QMenu* menuNamed(QMenuBar* bar, const QString& text) {
    for (QAction* a : bar->actions())
        if (a->menu() && a->text() == text) return a->menu();
    return nullptr;
}

}  // namespace

TNotebookCommands::TNotebookCommands(TMainform& mainform) : QObject(&mainform), main_(mainform) {
    // Starts from the kept settings, so a run that ends before the experiment dialog was accepted
    // still gets the last choices.
    current_ = informationOfSettings(main_.settings());

    // Edit, between File and View.
    QMenuBar* bar = main_.menuBar();
    if (!menuNamed(bar, QStringLiteral("&Edit"))) {
        auto* edit = new QMenu(QStringLiteral("&Edit"), bar);
        QMenu* view = menuNamed(bar, QStringLiteral("&View"));
        // Without a View menu the null action makes insertMenu append Edit at the end of the bar.
        bar->insertMenu(view ? view->menuAction() : nullptr, edit);
    }
    undo_ = addAction(QStringLiteral("&Edit"), QStringLiteral("Undo1"), QStringLiteral("&Undo"),
                      QKeySequence::Undo);
    redo_ = addAction(QStringLiteral("&Edit"), QStringLiteral("Redo1"), QStringLiteral("&Redo"),
                      QKeySequence(Qt::CTRL | Qt::Key_Y));
    QAction* information = addAction(QStringLiteral("&Edit"), QStringLiteral("ExperimentInformation1"),
                                     QStringLiteral("Experiment &Information..."), {});
    connect(information, &QAction::triggered, this, [this] { ExperimentInformationClick(); });
    // Gives the order Undo, Redo, separator, Experiment Information.
    if (QMenu* edit = menuNamed(bar, QStringLiteral("&Edit"))) edit->insertSeparator(information);
    connect(undo_, &QAction::triggered, this, &TNotebookCommands::UndoClick);
    connect(redo_, &QAction::triggered, this, &TNotebookCommands::RedoClick);
    QAction* addCurves = addAction(QStringLiteral("&File"), QStringLiteral("AddCurves1"),
                                   QStringLiteral("Add Curves from File\u2026"), {}, QStringLiteral("Save1"));
    connect(addCurves, &QAction::triggered, this, [this] { AddCurvesClick(); });
    QAction* fit = addAction(QStringLiteral("&View"), QStringLiteral("FitToData1"),
                             QStringLiteral("Fit to Data"), Qt::Key_F4, QStringLiteral("UndoFit1"));
    connect(fit, &QAction::triggered, this, &TNotebookCommands::FitToDataClick);
    density_ = addAction(QStringLiteral("&View"), QStringLiteral("DensityAxis1"),
                         QStringLiteral("Current Density Axis"), {}, QStringLiteral("GraphicOptions1"));
    density_->setCheckable(true);
    // triggered, unlike toggled, is not sent by setChecked, so unticking the item from code does
    // not run DensityAxisClick again.
    connect(density_, &QAction::triggered, this, &TNotebookCommands::DensityAxisClick);

    connect(&main_.analysis(), &TAnalysisCommands::historyChanged, this, &TNotebookCommands::updateUndoItems);
    // The Run button's caption turns to "Stop!" when a run starts.
    if (QAction* run = main_.runButton())
        connect(run, &QAction::changed, this, &TNotebookCommands::updateUndoItems);
    // Sets the first state of the items. It uses undo_ and redo_ unchecked, so it has to come
    // after both were made.
    updateUndoItems();
    // A finished run's curves are this experiment's: they keep the information chosen for it, and the
    // processing of the previous curves can no longer be undone onto them.
    connect(&main_, &TMainform::runEnded, this, [this] {
        main_.mainChart()->setExperimentInfo(current_);
        main_.analysis().forgetHistory();
    });
    ChartContent* chart = main_.mainChart();
    // The electrode area is part of the experiment information, so only a change of texts or of
    // everything passes it on. The density axis is worked out again on every kind, because the
    // left range, fonts or title it copies may have changed.
    connect(chart, &ChartContent::contentChanged, this, [this](ChartContent::Change kind) {
        if (kind == ChartContent::Change::Texts || kind == ChartContent::Change::All)
            chartInformationChanged();
        updateDensityAxis();
    });
    // New or replaced points can move an automatic left range, which the density axis has to
    // follow.
    connect(chart, &ChartContent::pointsReset, this, [this] { updateDensityAxis(); });
    connect(chart, &ChartContent::seriesAdded, this, [this] { updateDensityAxis(); });
    // The signals tell only of later changes, so the area the chart has now is passed on once by
    // hand.
    chartInformationChanged();
    if (TExperimentDlg* dialog = main_.experimentDialog()) bindExperimentDialog(*dialog);
}

// The action goes in front of the one named by `before` only when that one is in the same menu;
// otherwise it goes to the end. An empty `keys` leaves it without a shortcut.
QAction* TNotebookCommands::addAction(const QString& menuText, const QString& name, const QString& caption,
                                      const QKeySequence& keys, const QString& before) {
    auto* action = new QAction(caption, &main_);
    action->setObjectName(name);
    if (!keys.isEmpty()) action->setShortcut(keys);
    QMenu* menu = menuNamed(main_.menuBar(), menuText);
    QAction* next = before.isEmpty() ? nullptr : main_.action(before);
    if (menu) {
        if (next && menu->actions().contains(next))
            menu->insertAction(next, action);
        else
            menu->addAction(action);
    } else {
        // Without the menu the action is attached to the window itself, so that its shortcut still
        // works.
        main_.addAction(action);
    }
    return action;
}

void TNotebookCommands::bindExperimentDialog(TExperimentDlg& dialog) {
    const Settings& s = main_.settings();
    dialog.setChoices(qs(s.workElectrode), qs(s.referenceElectrode),
                      s.electrodeArea > 0 ? std::optional<double>(s.electrodeArea) : std::nullopt,
                      qs(s.experimentComment));
    // The lambda holds the dialog by reference. That is sound because only the dialog's own signal
    // runs it.
    connect(&dialog, &QDialog::accepted, this, [this, &dialog] {
        current_ = dialog.information();
        // Taken from the box itself and not from information(), so the settings keep the text
        // exactly as it stands there for setChoices to put back.
        const QString reference = dialog.referenceElectrode()->currentText();
        main_.changeSettings([&](Settings& settings) {
            settings.workElectrode = current_.workElectrode.toStdString();
            settings.referenceElectrode = reference.toStdString();
            settings.electrodeArea = current_.area.value_or(0.0);
            settings.experimentComment = current_.comment.toStdString();
        });
    });
}

// --- Experiment information --------------------------------------------------------------------------------

TExperimentInfoDlg* TNotebookCommands::informationDialog() {
    // Made on first use and then kept; the main window owns it as a child.
    if (!informationDialog_) informationDialog_ = new TExperimentInfoDlg(&main_);
    return informationDialog_;
}

// Returns true when the dialog was accepted with valid entries, even if nothing changed, and false
// on Cancel or an entry that information() refuses. In the latter cases the chart stays as it was.
bool TNotebookCommands::ExperimentInformationClick() {
    TExperimentInfoDlg& dialog = *informationDialog();
    ChartContent& chart = *main_.mainChart();
    const auto show = [&dialog, &chart] {
        // The dialog is reused, so it is filled from the chart at each opening; entries left from
        // a cancelled visit do not come back.
        dialog.setInformation(chart.experimentInfo());
        return dialog.exec() == QDialog::Accepted;
    };
    if (!prompts().modal("Experiment Information", show)) return false;
    QString error;
    const std::optional<ExperimentInfo> info = dialog.information(&error);
    if (!info) {
        showMessage(error.toStdString());
        return false;
    }
    // An OK without a change leaves DataSaved alone, so no question about unsaved data arises from
    // it.
    if (*info == chart.experimentInfo()) return true;
    chart.setExperimentInfo(*info);
    main_.DataSaved = false;
    return true;
}

// --- Undo and Redo ---------------------------------------------------------------------------------------

void TNotebookCommands::UndoClick() { main_.analysis().undo(); }
void TNotebookCommands::RedoClick() { main_.analysis().redo(); }

// Runs whenever the history or the Run button changes. The captions follow the history alone, so
// during a run an item still names its step while disabled.
void TNotebookCommands::updateUndoItems() {
    const CurveHistory& history = main_.analysis().history();
    // Not while a run is going: its curves are growing in the chart.
    const bool idle = !main_.runGoing();
    undo_->setEnabled(idle && history.canUndo());
    redo_->setEnabled(idle && history.canRedo());
    undo_->setText(history.canUndo() ? QStringLiteral("&Undo ") + history.undoName()
                                     : QStringLiteral("&Undo"));
    redo_->setText(history.canRedo() ? QStringLiteral("&Redo ") + history.redoName()
                                     : QStringLiteral("&Redo"));
}

// --- Curves from other files -------------------------------------------------------------------------------

bool TNotebookCommands::AddCurvesClick() {
    // Asked before the file dialog, so that nobody picks files in vain. addCurvesFromFiles tests
    // it again, without a message, for calls that do not come through here.
    if (main_.runGoing()) {
        showMessage("Stop experiment first!");
        return false;
    }
    FileRequest request{FileRequest::Mode::Open, "Add Curves from File", main_.fileDialogFolder(),
                        "ASV data file (*.asv)", "asv"};
    const auto chosen = prompts().openFiles(request);
    if (!chosen || chosen->empty()) return false;
    return addCurvesFromFiles(*chosen);
}

bool TNotebookCommands::addCurvesFromFiles(const std::vector<std::string>& paths) {
    if (main_.runGoing()) return false;
    // Every file read before the chart changes: a refused one leaves the chart as it was.
    std::vector<std::pair<QString, std::unique_ptr<ChartContent>>> loaded;
    for (const std::string& path : paths) {
        auto content = std::make_unique<ChartContent>();
        QString error;
        if (!datafile::loadChart(qs(path), *content, &error)) {
            showMessage(error.toStdString() + " No curves were added.");
            return false;
        }
        loaded.emplace_back(QFileInfo(qs(path)).fileName(), std::move(content));
    }
    // Recorded after the last file was read, so a refused file leaves no undo step, and before the
    // first curve is added, so that undo returns to the chart without them.
    main_.analysis().recordStep(QStringLiteral("Add Curves from File"));
    ChartContent& chart = *main_.mainChart();
    {
        // The braces end the update block before the redraw is requested below.
        ChartContent::UpdateBlock block(chart);
        const bool eachLine = main_.colorEachLine();
        for (const auto& [name, content] : loaded)
            for (int i = 0; i < content->seriesCount(); ++i) {
                const ChartSeries& source = content->series(i);
                ChartSeries& line = chart.addSeries();
                // The colour the chart gave the new line is read before assign(), which may bring
                // the source's colour along. Colour and title are set after it for the same
                // reason.
                const QColor automatic = line.color();
                line.assign(source);
                line.setColor(eachLine ? automatic : main_.SingleLineColor);
                line.setTitle(withNote(source.title(), fromFileNote(name)));
            }
    }
    // back() needs at least one path. The folder of the last file becomes the start of the next
    // file dialog.
    if (!paths.empty()) main_.rememberFolder(paths.back());
    main_.DataSaved = false;
    if (ChartView* view = main_.chartView()) view->requestRedraw();
    return true;
}

// --- Axes --------------------------------------------------------------------------------------------------

void TNotebookCommands::FitToDataClick() {
    if (fitToData(*main_.mainChart())) main_.chartView()->requestRedraw();
}

// `on` is the state after the click, so a refusal has to untick the item again. Two things refuse
// it: no electrode area, or a right axis already in use.
void TNotebookCommands::DensityAxisClick(bool on) {
    ChartContent& chart = *main_.mainChart();
    if (on) {
        if (!chart.experimentInfo().area) {
            density_->setChecked(false);
            showMessage(
                "The current density needs the electrode area: enter it in cm2 under Electrode Area "
                "when choosing the technique (File -> New Project).");
            return;
        }
        // Only a visible curve with points blocks the axis, since its values would be read against
        // the density scale. The message counts from one: series 0 is curve 1.
        for (int i = 0; i < chart.seriesCount(); ++i)
            if (chart.series(i).verticalAxis() == ChartAxisId::Right && chart.series(i).visible() &&
                !chart.series(i).isEmpty()) {
                density_->setChecked(false);
                showMessage("The right axis already carries curve " + std::to_string(i + 1) +
                            "; the current density cannot be shown there.");
                return;
            }
        // The item is already ticked when triggered arrives, so the check at the start of
        // updateDensityAxis lets this call through.
        updateDensityAxis();
    } else {
        // Only hides the axis; its old range and title stay until the next ticking overwrites
        // them.
        chart.editAxis(ChartAxisId::Right, [](ChartAxis& a) { a.visible = false; });
    }
    main_.chartView()->requestRedraw();
}

void TNotebookCommands::updateDensityAxis() {
    // Setting the axis can make the chart report a change, which leads back here; updatingAxis_
    // stops that loop.
    if (updatingAxis_ || !density_ || !density_->isChecked()) return;
    ChartContent& chart = *main_.mainChart();
    const std::optional<double> area = chart.experimentInfo().area;
    if (!area) {
        // The area can vanish while the axis is shown, for example when the information is edited.
        // Unticking comes before the axis edit, so a change signal from that edit returns at the
        // first test.
        density_->setChecked(false);
        chart.editAxis(ChartAxisId::Right, [](ChartAxis& a) { a.visible = false; });
        return;
    }
    updatingAxis_ = true;
    const ChartRange current = chart.effectiveRange(ChartAxisId::Left);
    const ChartAxis& left = chart.leftAxis();
    ChartAxis right = chart.rightAxis();
    right.visible = true;
    right.automatic = false;
    right.logarithmic = false;
    // Both ends are divided by the area, so a height on the chart reads as current on the left and
    // density on the right. With a left range of -2 to 6 and an area of 0.5, the right axis runs
    // from -4 to 12.
    right.minimum = current.minimum / *area;
    right.maximum = current.maximum / *area;
    right.increment = 0.0;
    right.inverted = left.inverted;
    right.labelFormat = left.labelFormat;
    right.labelFont = left.labelFont;
    right.titleFont = left.titleFont;
    // A second grid would cross the one of the left axis.
    right.gridVisible = false;
    const QString unit = unitOfAxisTitle(left.title);
    right.title = QStringLiteral("Current Density (%1)").arg(experimentinfo::densityUnit(unit));
    // Set only when something differs, so that signals which leave the left axis as it was cause
    // no further chart change.
    if (!(right == chart.rightAxis())) chart.setAxis(ChartAxisId::Right, right);
    updatingAxis_ = false;
}

// An absent area is passed on too, so the panel does not keep that of an earlier experiment.
void TNotebookCommands::chartInformationChanged() {
    if (TResultsPanel* panel = main_.resultsPanel())
        panel->setElectrodeArea(main_.mainChart()->experimentInfo().area);
}

}  // namespace halvex
