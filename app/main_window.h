#pragma once
// TMainform: the one main window. Menus, toolbar, status bar, the data-tab strip, the main chart, the
// two text panes, the instrument component and its attach/detach handling, the per-model menu gating
// and the orderly shutdown.
//
// Thread: user-interface thread. The instrument's sampler never calls into the window; its log lines
// arrive through the log sink, which hands them over to this thread.
//
// Ownership: the window owns the instrument component, the calibration dialog, the About box, the main
// chart content, every long-lived dialog and the one technique window.

#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accessories/accessory_dialogs.h"
#include "app/shell_logic.h"
#include "engine/channel_setup.h"
#include "engine/experiment_host.h"
#include "engine/experiment_run.h"
#include "platform/chart/chart_content.h"
#include "platform/services/log_sink.h"
#include "platform/settings/settings.h"
#include "platform/usb/transport.h"

class QAction;
class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class QPainter;
class QResizeEvent;
class QRubberBand;
class QDialog;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabBar;
class QToolBar;
class QCPAbstractPlottable;
class QCPLayerable;

namespace halvex {

class ChartContent;
class ChartView;
class TAboutBox;
class TAnalysisCommands;
class TCALDLG;
class TDataFileCommands;
class TExportCommands;
class TNotebookCommands;
class TProjectCommands;
class TResultsPanel;
class TRunResultPath;
class TManualWindow;
class TScriptCommands;
class TDoexpbase;
class TEnterTextDlg;
class TExperimentDlg;
class TGraphicSetupDlg;
class TOptionDlg;
class TOptionModel;
class TSimulatorDlg;
namespace sim {
class SimulatedTransport;
}
class Tuqor;

struct MainformOptions {
    Settings settings;
    // Folder of shipped files (manuals, calibration), with a trailing separator; empty = the folder of
    // the executable.
    std::string programFolder;
    // Per-user folder for files the program writes; empty = Settings::userDataFolder().
    std::string userFolder;
    // The instrument link; nullptr = the one the settings name.
    std::shared_ptr<usb::Transport> transport;
    // The simulated instrument behind an injected transport (it may be wrapped by a recorder), for the
    // Tools dialog's view of its accessories.
    std::shared_ptr<sim::SimulatedTransport> simulator;
    // How long the About box stays; tests and the headless runner shorten it.
    int aboutTimeoutMs = 5000;
    // The pause after opening the device (initdevice); empty = a real 100 ms sleep.
    std::function<void(int ms)> wait;
    // Where the settings are kept when a dialog changes them; empty = not kept.
    std::string settingsPath;
    // Opens a document or web address with the desktop's default application; empty = QDesktopServices.
    std::function<bool(const QUrl&)> openUrl;
    // Makes the technique window of a catalogue index (nullptr: no window for it); empty = the
    // technique factory. Tests put windows of their own here.
    std::function<TDoexpbase*(int index, Tuqor& uqor, ExperimentHost* host, QWidget* parent)> techniqueWindow;
    // Asks for the colour of every curve while "Color Each line" is unticked; nothing when cancelled.
    // Empty = the colour dialog. Tests answer it.
    std::function<std::optional<QColor>(const QColor& initial)> chooseLineColor;
    // Where every run's samples are journalled while it goes, for recovery after a crash; empty = no
    // journal. main() sets the user data folder's "journal".
    std::string journalFolder;
};

// Whether the main chart's curves are in a data file (or were given up). Assigning true also tells
// `onSaved`: the last run's journal is no longer needed.
class SavedState {
public:
    SavedState& operator=(bool saved) {
        saved_ = saved;
        if (saved && onSaved) onSaved();
        return *this;
    }
    operator bool() const { return saved_; }
    std::function<void()> onSaved;

private:
    bool saved_ = true;
};

// The main window also hosts the technique windows (ExperimentHost): they plot into its chart, update
// its status bar and Run button, and share its advanced options.
class TMainform : public QMainWindow, public ExperimentHost {
    Q_OBJECT
public:
    explicit TMainform(MainformOptions options, QWidget* parent = nullptr);
    ~TMainform() override;

    // Start-up step 2: the long-lived dialogs, once each, in their fixed order.
    void createLongLivedDialogs();
    QDialog* longLivedDialog(const QString& caption) const;
    const std::vector<QDialog*>& longLivedDialogs() const { return dialogs_; }

    // --- Main window state -------------------------------------------------------------------------
    std::string ProgramFolder;
    std::string TitleBase = kTitleBase;
    std::string TechniqueName;
    std::string DataFileName;
    std::string ProjectFileName;
    std::string ProjectFolder;
    bool TechniqueReady = false;
    bool ScriptMode = false;
    bool ProjectSaved = true;
    SavedState DataSaved;
    int ScriptRunCount = 0;
    std::uint8_t StirrerOn = 0;
    // The colour of every new curve while "Color Each line" is unticked; black before any choice.
    QColor SingleLineColor = QColor(0, 0, 0);
    // The series the user picked on the main chart; -1 none.
    int SelectedSeries = -1;
    // Its position in the chart's series list (the peak analysis reads this one).
    int SelectedSeriesIndex = -1;
    // Point indexes on SelectedSeries: the reading cursor and the two analysis markers. Kept when another
    // series is selected.
    std::int32_t CursorPoint = 0;
    std::int32_t MarkerA = 0;
    std::int32_t MarkerB = 0;
    // Remembered by Fit Screen for Undo Fit: left axis maximum and minimum, bottom axis maximum and
    // minimum; all 0 before the first Fit Screen.
    std::array<long double, 4> SavedRanges{};
    // How found peaks are drawn; 0 draws none.
    int peakDisplayMode = 0;
    const std::uint16_t InstrumentModel;
    const std::uint32_t InstrumentSerial;

    // --- Operations other parts use -------------------------------------------------------------------
    void initdevice();
    void uqorAttach();
    void uqorDetach();
    void UpdateMenu();
    bool checkdatasave();
    bool checkprjsave();
    // Both questions before a command that replaces the data and the project. A Cancel to the second
    // takes back the "No" given to the first, so a cancelled command leaves both flags as they were
    // and the next command asks again.
    bool checkdataandprjsave();
    // Switches the working electrode (model 12): 2 sends 194, 1 sends 195, anything else nothing.
    void selectWorkElectrode(int electrode);
    // The stirrer toggle: model 13 pulses it (194, 100 ms, 195) whatever its state, model 15 switches it
    // off (195) when on and on (194) when off; every model flips StirrerOn.
    void toggleStirrer();
    // Shows the About box modally (creating the instrument component the first time).
    void showAboutBox();

    // --- Main chart -------------------------------------------------------------------------------------
    // Attaches the current main chart content to the window: titles and legend shown, the left axis'
    // labels, axis title size, keyboard focus. Called after every replacement of the content (an opened
    // data file, Setup, the script editor).
    void setchart();
    // Fit Screen (F7) / Undo Fit (F8).
    void FitScreenClick();
    void UndoFitClick();
    // Graphic Options (F6): the chart settings dialog; OK applies it to the main chart.
    void GraphicOptionsClick();
    // Color Each line: unticking asks for SingleLineColor.
    void ColorEachLineClick(bool checked);
    // Select All: every curve the legend lists is shown. De-Select: every curve is hidden.
    void SelectAllClick();
    void DeSelectClick();
    // A click on a curve (series index, clicked point) with the given button and keys held.
    void seriesClicked(int series, qsizetype point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // A click on a title of the chart: the "Enter new text:" dialog.
    void editTitle(ChartTextId id);
    // A double click on the chart: no curve selected, markers back to the first point.
    void chartDoubleClick();
    // A key on the focused chart; false for a key it does not handle.
    bool chartKey(int key, Qt::KeyboardModifiers modifiers);
    // The zoom by dragging a rectangle (pixels of the chart view) and its undo (dragging back).
    void zoomTo(const QRect& pixels);
    void undoZoom();
    // The after-draw step: the reading cursor and the markers of the selected curve, painted over the
    // curves on the chart's marker layer. Everything drawn over the chart belongs here.
    void drawOverlays(QPainter& painter);
    // Repaints only what drawOverlays draws (a cursor move), not the curves.
    void redrawOverlays();
    TEnterTextDlg* enterTextDialog() const { return enterTextDlg_; }
    TGraphicSetupDlg* graphicSetupDialog();

    // --- Experiment launch --------------------------------------------------------------------------
    // Makes the technique window of a catalogue index the current one (the old one goes). Refused with
    // "Not supported by your device!" for a technique the model does not run or without a window;
    // the current window then stays. Does not refresh the menus.
    bool createexp(int index);
    // The one technique window, or nullptr before the first technique was chosen.
    TDoexpbase* CurrentTechnique() const { return technique_; }
    // At start: each run cut off before its curves were saved (a journal left over) is offered for
    // recovery into the main chart. Returns how many were recovered.
    int offerRecovery();
    // SIGINT, SIGTERM, SIGHUP or the end of the desktop session: a running experiment is stopped as
    // Stop does, its journal keeps its curves for the next start, and the program ends with `status`
    // without asking anything (nobody may be there to answer).
    void interrupt(int status);
    // File -> New Project (the project commands): the questions, the catalogue, then the technique
    // window, the menus, the main chart and the project's name.
    void NewProjectClick();
    // Setup (F5): the technique window's parameters, modally; OK brings its preview to the main chart.
    void SetupClick();
    // The preview of a technique window just confirmed becomes the main chart: its curves, axes, title
    // and the summary of the confirmed parameters (Setup and the script editor's entries).
    void takePreview(TDoexpbase& window);
    // The Run button: starts a run, or stops the one going.
    void RunClick();
    // Menu Run (F9) only while idle, menu Stop (F10) only while running; both act as the Run button.
    void Do1Click();
    void Stop1Click();
    TExperimentDlg* experimentDialog() const { return experimentDlg_; }
    // Open, Save and Save As of data files, openchart and LoadParams.
    TDataFileCommands& dataFiles() { return *dataFiles_; }
    // New Project, Open, Save Project (As), the data tabs and Add Lines.
    TProjectCommands& projects() { return *projects_; }
    // Export, Print, Printer setup and Report.
    TExportCommands& exports() { return *exports_; }
    // New Script, Edit Script, Run Script, Stop Script and the script runner.
    TScriptCommands& scripts() { return *scripts_; }
    // The folder the file dialogs open in: the one used last (kept in the settings), else the project's.
    std::string fileDialogFolder() const;
    // Remembers the folder of a file just opened or saved for the next file dialog.
    void rememberFolder(const std::string& filePath);
    // The settings as read at start and changed since; a change is kept in the settings file.
    const Settings& settings() const { return options_.settings; }
    void changeSettings(const std::function<void(Settings&)>& edit);
    // Experiment information, Undo and Redo, curves added from files, Fit to Data.
    TNotebookCommands& notebook() { return *notebook_; }
    // Curve processing, peaks, standard curves and the Tafel fit of the Process and Tools menus.
    TAnalysisCommands& analysis() { return *analysis_; }
    TResultsPanel* resultsPanel() const { return results_; }
    // Help -> Manual's window (nullptr before it was first shown, or without the manual's chapters).
    TManualWindow* manualWindow() const { return manualWindow_; }
    // The per-user folder for files the program writes.
    const std::string& userFolder() const { return options_.userFolder; }
    // The channel set-up that initchannel, channelModes and channelColor read: the frames of "Setup
    // Channels" as they are now (their first look before the dialogs are made).
    ChannelSetup channelSetup() const;
    // The accessory and channel dialogs (nullptr before createLongLivedDialogs).
    THVsetup* hvSetupDialog() const { return hvDlg_; }
    TSamplingdlg* samplingDialog() const { return samplingDlg_; }
    TRDEsetup* rdeSetupDialog() const { return rdeDlg_; }
    TPredlg* pretreatmentDialog() const { return preDlg_; }
    TSetupChannels* channelsDialog() const { return channelsDlg_; }
    // The length of the accessory dialogs' second (ms): 1000, or the simulated instrument's second.
    void setAccessorySecondMs(int milliseconds);

    Tuqor* uqor() const { return uqor_; }
    TAboutBox* aboutBox() const { return about_; }
    TCALDLG* calibrationDialog() const { return caldlg_; }
    ChartContent* mainChart() const { return chart_.get(); }
    ChartView* chartView() const { return chartView_; }
    LogSink& logSink() { return sink_; }
    QPlainTextEdit* logPane() const { return memo2_; }         // the instrument log pane ("Memo2")
    QPlainTextEdit* bottomPane() const { return logWindow_; }  // "LogWindow"
    QTabBar* tabStrip() const { return tabs_; }
    QLabel* statusPanel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    QAction* action(const QString& name) const;
    QMenu* experimentMenu() const { return experimentMenu_; }
    QToolBar* toolBar() const { return toolbar_; }
    // The Run button's caption is the run state: "Run!" idle, "Stop!" while a run is going.
    QAction* runButton() const { return runButton_; }
    QAction* cellButton() const { return cellButton_; }

    // The advanced options every technique window shares, and their dialog.
    TOptionModel& optionModel() { return *optionModel_; }
    TOptionDlg* optionDialog() const { return optionDlg_; }

    // --- Hosting a technique window -----------------------------------------------------------------
    std::uint16_t instrumentModel() const override { return InstrumentModel; }
    bool scriptMode() const override { return ScriptMode; }
    TOptionModel& options() override { return *optionModel_; }
    bool showOptions() override;
    ChartContent* mainChart() override { return chart_.get(); }
    void mainChartZoom() override;
    int mainLegendLastShown() const override;
    void deselectAll() override;
    void clearSelectedSeries() override { SelectedSeries = -1; }
    // The Run button's caption and image (18 start, 19 stop).
    void setRunButton(const QString& caption, int imageIndex);
    // A run of the technique window is going (between its runStarted and its runEnded).
    bool runGoing() const;
    // Where the curves of a run go, the run state on screen and the fresh texts of a new experiment.
    TRunResultPath& resultPath() { return *resultPath_; }
    void setStatusText(int panel, const QString& text) override;
    void setCellButtonDown(bool down) override;
    bool colorEachLine() const override;
    QColor singleLineColor() const override { return SingleLineColor; }
    void initchannel(TDoexpbase& window) override;
    std::array<ChannelMode, 8> channelModes() const override;
    QColor channelColor(int channel) const override;
    bool highVoltageAutoOn() const override;
    double highVoltageSeparateVolts() const override;
    bool highVoltageMenuEnabled() const override;
    void pretreatBoxChanged(const QRect& windowFrame, bool ticked) override;
    void highVoltageBoxChanged(const QRect& windowFrame, bool ticked) override;

    // Save commands of the close questions; the data-file and project features install them. Each
    // returns true when the data (project) were saved.
    std::function<bool()> saveDataAs;
    std::function<bool()> saveProjectAs;

Q_SIGNALS:
    // A run of the technique window ended, and how (the script runner waits for this).
    void runEnded(halvex::RunEnd end);
    // The Cell button was pressed (true: real cell) or released (false: internal dummy cell).
    void cellButtonChanged(bool realCell);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void buildMenus();
    void buildToolBar();
    void buildStatusBar();
    void buildCentralArea();
    QAction* makeAction(const QString& name, const QString& caption, const QKeySequence& shortcut = {});
    void createInstrument();
    void shutdown();
    void drainLog();
    void openWebAddress(const std::string& address);
    void bindChart();
    void chartMouseMove(QMouseEvent* event);
    void plottableClicked(QCPAbstractPlottable* plottable, int dataIndex, QMouseEvent* event);
    void applyZoomIncrements();
    void pageLegend(int first);
    void showLegendedSeries();

    // Menu handlers.
    void ExitClick();
    void ToolBarsClick();
    void StatusBarClick();
    void SelectWEClick();
    void SetupChannelsClick();
    void HVSetupClick();
    void RDESetupClick();
    void createAccessoryDialogs();
    AccessoryLinks accessoryLinks();
    void AdvancedOptionsClick();
    void CalibrationClick();
    void SimulatedInstrumentClick();
    void LogClick();
    void ManualClick();
    void HomePageClick();
    void OnlineUpgradeClick();

    MainformOptions options_;
    std::shared_ptr<usb::Transport> transport_;
    // The simulated instrument when the link may be it (nullptr on a USB-only link or an injected one).
    std::shared_ptr<sim::SimulatedTransport> simulator_;
    TSimulatorDlg* simulatorDlg_ = nullptr;
    // The instrument's log. uqor_ is a child object, which Qt would delete only after the members are
    // gone: shutdown(), from the destructor, stops its samplers and deletes it while sink_ still lives.
    LogSink sink_;
    Tuqor* uqor_ = nullptr;
    TAboutBox* about_ = nullptr;
    TCALDLG* caldlg_ = nullptr;
    std::unique_ptr<TOptionModel> optionModel_;
    TOptionDlg* optionDlg_ = nullptr;
    TExperimentDlg* experimentDlg_ = nullptr;
    std::unique_ptr<TDataFileCommands> dataFiles_;
    std::unique_ptr<TProjectCommands> projects_;
    std::unique_ptr<TExportCommands> exports_;
    std::unique_ptr<TScriptCommands> scripts_;
    TResultsPanel* results_ = nullptr;
    std::unique_ptr<TAnalysisCommands> analysis_;  // after dataFiles_: it unhooks itself from them
    std::unique_ptr<TNotebookCommands> notebook_;  // after analysis_: it uses it
    TDoexpbase* technique_ = nullptr;
    THVsetup* hvDlg_ = nullptr;
    TSamplingdlg* samplingDlg_ = nullptr;
    TRDEsetup* rdeDlg_ = nullptr;
    TPredlg* preDlg_ = nullptr;
    TSetupChannels* channelsDlg_ = nullptr;
    int accessorySecondMs_ = 1000;
    std::string calibrationWritePath_;
    std::unique_ptr<ChartContent> chart_;
    ChartView* chartView_ = nullptr;
    QPlainTextEdit* memo2_ = nullptr;
    QPlainTextEdit* logWindow_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QMenu* tabMenu_ = nullptr;
    QFrame* separator_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QMenu* experimentMenu_ = nullptr;
    std::array<QLabel*, 4> panels_{};
    // The status bar's line about the run journal: shown while the run (or the last one) has none.
    QLabel* journalPanel_ = nullptr;
    QLabel* overloadPanel_ = nullptr;  // the run's current clipped at the converter's limits
    QAction* setupButton_ = nullptr;
    QAction* runButton_ = nullptr;
    QAction* cellButton_ = nullptr;
    std::vector<QDialog*> dialogs_;
    TEnterTextDlg* enterTextDlg_ = nullptr;
    TGraphicSetupDlg* graphicDlg_ = nullptr;
    QCPLayerable* overlay_ = nullptr;  // owned by the chart's plot
    QRubberBand* rubberBand_ = nullptr;
    QPoint dragStart_;
    bool dragCandidate_ = false;
    bool dragging_ = false;
    // The release after a double click must not select the curve again.
    bool suppressClick_ = false;
    // The axes as they were before the first zoom, for the undo zoom.
    std::optional<std::array<ChartAxis, kChartAxisCount>> preZoomAxes_;
    bool shutDown_ = false;
    TRunResultPath* resultPath_ = nullptr;   // a child object
    TManualWindow* manualWindow_ = nullptr;  // made on the first Help -> Manual
};

}  // namespace halvex
