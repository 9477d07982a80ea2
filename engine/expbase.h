#pragma once
// TDoexpbase: the window every technique derives from.
//
// It holds the parameters common to all techniques (pre-treatment, measurement, post-treatment), the
// current-range list of the configured model, the live chart and the read-outs, and the Start, Stop,
// Option, Save and Close buttons. The run itself is its ExperimentRun (engine/experiment_run.h): the
// phases, the acquisition, the range switching and the stop sequence live there, without widgets. The
// window reads its controls into a RunRequest, hands it over, and shows what the run announces: the
// seconds passed, each tick's live point and read-outs, the range, and the end (the rebuilt curves).
//
// Construction is in two steps, because the creation hook must reach the technique's override:
// `TDoexpbase::create<Technique>(...)` constructs the window and then runs FormCreate.
//
// Threads: user-interface thread only. The sampler thread fills the instrument's sample ring; the
// window reads it through the ring's published write index.
//
// Ownership: the window belongs to its Qt parent (the main window, or the caller when unhosted). It
// refers to the instrument component and the host, which outlive it, and owns its own options model
// only when it runs without a host.

#include <QDialog>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/current_ranges.h"
#include "engine/experiment_run.h"
#include "engine/filter.h"
#include "engine/sweep.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPainter;
class QPushButton;
class QSpinBox;

namespace halvex {

class ChartContent;
class ChartView;
class ExperimentHost;
class TOptionDlg;
class TOptionModel;
class Tuqor;

class TDoexpbase : public QDialog {
    Q_OBJECT

    // Made before the fields below, which refer into the run.
    std::unique_ptr<TOptionModel> ownOptions_;
    TOptionModel* options_ = nullptr;
    std::uint16_t model_ = 0;
    std::unique_ptr<ExperimentRun> run_;

public:
    static constexpr const char* kParametersError = "Parameters error!";
    static constexpr int kChannels = 8;

    // Constructs a technique window and runs its creation hook.
    template <typename Window, typename... Args>
    static Window* create(Args&&... args) {
        auto* window = new Window(std::forward<Args>(args)...);
        window->FormCreate();
        return window;
    }

    // `host` may be nullptr (no main window): the window then keeps its own options. `acquisition`: the
    // technique family's data path (empty: the sweeps').
    TDoexpbase(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr,
               std::unique_ptr<Acquisition> acquisition = nullptr);
    ~TDoexpbase() override;

    // --- Hooks ---------------------------------------------------------------------------------------
    virtual void FormCreate();
    virtual void StartbtnClick() {}
    // Run clock: quiet time, acquisition, final hold (one tick of the run).
    virtual void Timer1Timer();
    // Run clock of the eight-channel models (the run's eight-channel acquisition).
    virtual void MAITimer();
    virtual void initGraph();
    virtual void loaddatatochart(ChartContent& target);
    // Writes the window's parameter summary (the chart subtitle) into `chart`, from the controls as they
    // are now. The base window has none.
    virtual void writeSummary(ChartContent& chart) { (void)chart; }
    // Shows the full scale of the range list's selection on the current axis of the window's chart and,
    // when hosted, of the main chart, without sending anything to the instrument.
    void showSelectedRange();
    // Reads a parameter summary back into the window (LoadParams), with its family's table. A number
    // that does not convert is reported and the remaining lines are not applied: false then. The base
    // window has no summary of its own.
    virtual bool LoadParams(const QStringList& lines) {
        (void)lines;
        return true;
    }

    // --- Operations ---------------------------------------------------------------------------------
    bool checkparam();
    // What checkparam refuses, as the line under "Parameters error!"; empty when the controls pass.
    std::string parameterProblemOfControls() const;
    // Selects the range of a range code (current_ranges.h) and switches the instrument to it.
    void setIV(std::uint8_t code);
    // Selects the range list entry whose text is exactly `label`; false when there is none.
    bool setIVs(const QString& label);
    void IVChange();
    void setfilter();
    // Ends the quiet time and starts acquisition.
    void start1();
    void StopClick();
    // The instrument reported the end of the run: the final hold, or the stop when there is none.
    virtual void endprocess();
    void USBOverFlow();
    // The instrument display line of a current (uA) and a potential (V) or time (s).
    void LCDdisp(double current, double second);
    void BDummyClick();
    void BdirClick();
    void BOptionClick();
    virtual void tmpChartZoom();
    void PassedsegChange();
    void RangetimerTimer();
    void LCDTimerTimer();
    // The scan-rate handler: the DAC interval and steps of the options from the scan rate.
    virtual void EscanrateChange();
    // The sweep programme into the instrument component's fields (startCode ... segTimerWord); true.
    bool SetEXP();
    // Sends the segment programmes of SetEXP with Pulse. Refuses (message, nothing sent, false) a
    // programme with a segment the instrument cannot hold.
    bool sendSweepProgram();
    // The programme of SetEXP as the run sends it (its blocks, or the refusal of a segment too long).
    WaveformProgramme sweepProgramme() const;
    // Whether the programme of SetEXP fits the instrument (a point count reaches it in 16 bits); says
    // which segment does not, and why, when it does not.
    bool sweepProgramFits();
    void FormShow();
    // Re-initialises the channel fields from the channel set-up (`initchannel` of the host).
    void setChannels(const std::array<bool, kChannels>& inUse);

    // The range-list fillers, by the ranges they list.
    void setiv20mAto1pA();
    void setiv5mAto1nA();
    void setiv5mAto1uA();
    void setiv1Ato1pA();
    void setiv5mAto1pA();

    // Service actions of the hidden buttons.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    virtual void Button10Click();
    void Button11Click();

    // --- Controls -----------------------------------------------------------------------------------
    QLineEdit* Edit1 = nullptr;  // live potential
    QLineEdit* Edit2 = nullptr;  // live current
    QPushButton* Startbtn = nullptr;
    QPushButton* Stop = nullptr;
    QPushButton* BOption = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    ChartView* tmpChart = nullptr;
    QGroupBox* RadioGroup2 = nullptr;  // "Pre-treatment"
    QSpinBox* VStartE = nullptr;
    QSpinBox* VStartTime = nullptr;
    QLineEdit* Passedtime = nullptr;
    QCheckBox* Bdir = nullptr;
    QCheckBox* BDummy = nullptr;
    QGroupBox* RadioGroup3 = nullptr;  // "Post treatment"
    QSpinBox* VEndE = nullptr;
    QSpinBox* VEndTime = nullptr;
    QLineEdit* Passedtimef = nullptr;
    QCheckBox* BCelloff = nullptr;
    QSpinBox* VUpperE = nullptr;
    QSpinBox* VLowerE = nullptr;
    QLineEdit* Escanrate = nullptr;
    QSpinBox* VSegment = nullptr;
    QLineEdit* Passedseg = nullptr;
    QComboBox* IV = nullptr;
    QWidget* PaintBox2 = nullptr;                   // waveform preview, drawn by paintWaveform
    QLineEdit* Edit3 = nullptr;                     // hidden: the LCD line
    std::array<QPushButton*, 11> serviceButtons{};  // Button1 .. Button11, hidden
    QTimer& Timer1;                                 // the run's clock
    QTimer& Rangetimer;                             // the range control's settling
    QTimer LCDTimer;
    TFilter& Filter1;  // the run's noise filter

    // The run of this window, without widgets.
    ExperimentRun& run() { return *run_; }
    // The window's own live chart content (tmpChart shows it) and the run's raw stores: CH1 holds
    // (time s, current uA), CH2 (time s, potential V); one series per channel on the eight-channel
    // models.
    ChartContent& tmpContent() { return *tmpContent_; }
    const RawSeries& CH1(int channel = 0) const { return run_->acquisition().currents(channel); }
    const RawSeries& CH2(int channel = 0) const { return run_->acquisition().potentials(channel); }

    // --- Fields shared with the techniques ----------------------------------------------------------
    ChartContent* Chart1 = nullptr;  // receives live plotting: tmpContent, or the main chart when hosted
    double upperV = 0, lowerV = 0;
    double& rangeFullScale;
    double rangeNegFullScale = -100;
    double scanRate = 0;
    std::int32_t techniqueCode = 0;
    // The catalogue index of the technique (0 CV, 1 LSV, 2 SV, 3 SCV, ...); -1 for the bare base.
    int techniqueIndex = -1;
    // The run state, kept by the run (its acquisition and range control).
    std::int32_t& lastSampleIndex;
    std::uint8_t& runPhase;          // 0 quiet time (or idle), 1 running, 2 final hold
    std::uint8_t& rangeSwitchState;  // 0 idle, 1 just switched, 2 filter to re-prime, 3 settled
    std::uint8_t& hwRangeCode;
    std::uint8_t& startRangeIndex;
    double& heldCurrent;
    std::uint8_t& seriesPerSegment;
    std::array<std::uint8_t, kChannels>& channelSeries;
    std::array<TFilter, kChannels>& channelFilters;  // used on models 8 and 14
    std::int64_t& phaseOrigin;
    QString currentUnit = QStringLiteral("uA");
    bool hosted = false;
    std::uint8_t channelCount = kChannels;
    std::uint8_t displayDivider = 0;
    double readoutTime = 0;

    std::uint16_t model() const { return model_; }
    Tuqor& uqor() { return uqor_; }
    ExperimentHost* host() const { return host_; }
    TOptionModel& options() { return *options_; }
    bool multiChannel() const { return model_ == 8 || model_ == 14; }
    // Timer1 runs MAITimer instead of Timer1Timer (the eight-channel models).
    bool timerRunsMAI() const { return timerRunsMAI_; }

    // How the LCD line's characters are paced (10 ms apart), and the run's waits between commands;
    // tests record instead of sleeping.
    void setWait(std::function<void(int milliseconds)> wait);
    std::function<void(int milliseconds)> wait;

protected:
    // Draws the waveform preview; each technique draws its own programme.
    virtual void paintWaveform(QPainter& painter, const QRect& area);
    // Edit1, Edit2 and, when hosted, the status bar.
    void showReadouts(double potential, double current);
    // The sweep geometry of the programme the instrument plays (from the component's fields).
    SweepGeometry sweepGeometry() const;
    // What the host adds to a run request (the channel set-up, the high voltage), and the stop
    // settings of the window's Cell Off box.
    void addHostParts(RunRequest& request);
    // Forgets the samples of an earlier run: the next run's samples are numbered from 1 again.
    void resetSampleRing();
    // What the window shows of the run: a tick, a range, the end.
    virtual void onTick(const TickResult& result);
    void onRangeChanged(double fullScale);
    virtual void onRunEnded(RunEnd end);
    // The grid of the measurement parameters, for techniques to add theirs below the common ones.
    QGridLayout* measurementGrid() const { return measurementGrid_; }
    void showEvent(QShowEvent* event) override;
    // A parameter spin box as every technique window has them: named, with its range and first value,
    // accelerated, and with a tooltip that gives its range as it is when the pointer rests on it (a
    // spin box refuses a typed digit that would leave its range, and the user must see why).
    static QSpinBox* makeSpin(const QString& name, int value, int minimum, int maximum, QWidget* parent);

private:
    void build();
    void fillRangeList(std::uint16_t listModel);
    void resetOptions();
    void setPotentialLimits(int minimum, int maximum);
    void makeLiveSeries();
    void moveLegendWithSegment(ChartContent& chart);

    Tuqor& uqor_;
    ExperimentHost* host_;
    TOptionDlg* ownOptionDlg_ = nullptr;
    std::unique_ptr<ChartContent> tmpContent_;
    std::array<bool, kChannels> channelsOn_{true, false, false, false, false, false, false, false};
    QGridLayout* measurementGrid_ = nullptr;
    bool timerRunsMAI_ = false;
};

}  // namespace halvex
