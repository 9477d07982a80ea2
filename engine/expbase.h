#pragma once
// TDoexpbase: the window every technique derives from.
//
// It holds the parameters common to all techniques (pre-treatment, measurement, post-treatment), the
// current-range list of the configured model, the live chart and the read-outs, and the Start, Stop,
// Option, Save and Close buttons. It owns the run phases (quiet time, running, final hold), the range
// switching with its settling sequence, the parameter check and the stop sequence. A technique
// overrides the hooks; the acquisition loop and the sweep waveform come with the sweep techniques.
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

    // `host` may be nullptr (no main window): the window then keeps its own options.
    TDoexpbase(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);
    ~TDoexpbase() override;

    // --- Hooks ---------------------------------------------------------------------------------------
    virtual void FormCreate();
    virtual void StartbtnClick() {}
    // Run clock: quiet time, acquisition, final hold.
    virtual void Timer1Timer();
    // Run clock of the eight-channel models.
    virtual void MAITimer();
    virtual void initGraph();
    virtual void loaddatatochart(ChartContent& target);

    // --- Operations ---------------------------------------------------------------------------------
    bool checkparam();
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
    void tmpChartZoom();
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
    void Button10Click();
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
    QWidget* PaintBox2 = nullptr;  // waveform preview, drawn by paintWaveform
    QLineEdit* Edit3 = nullptr;    // hidden: the LCD line
    std::array<QPushButton*, 11> serviceButtons{};  // Button1 .. Button11, hidden
    QTimer Timer1;
    QTimer Rangetimer;
    QTimer LCDTimer;
    TFilter Filter1;

    // The window's own live chart content (tmpChart shows it) and the raw stores: CH1 series 0 holds
    // (time s, current uA), CH2 series 0 (time s, potential V); one series per channel on the
    // eight-channel models.
    ChartContent& tmpContent() { return *tmpContent_; }
    ChartContent& CH1() { return *ch1_; }
    ChartContent& CH2() { return *ch2_; }

    // --- Fields shared with the techniques ----------------------------------------------------------
    ChartContent* Chart1 = nullptr;  // receives live plotting: tmpContent, or the main chart when hosted
    double upperV = 0, lowerV = 0;
    double rangeFullScale = 100;
    double rangeNegFullScale = -100;
    double scanRate = 0;
    std::int32_t techniqueCode = 0;
    // The catalogue index of the technique (0 CV, 1 LSV, 2 SV, 3 SCV, ...); -1 for the bare base.
    int techniqueIndex = -1;
    double refinedCurrent = 0, refinedPotential = 0, refineSum1 = 0, refineSum2 = 0, heldRefinedCurrent = 0;
    std::int16_t filteredRaw = 0;
    std::int16_t lastRaw = 0;
    std::int32_t lastSampleIndex = 0;
    std::uint8_t runPhase = 0;         // 0 quiet time (or idle), 1 running, 2 final hold
    std::uint8_t rangeSwitchState = 0; // 0 idle, 1 just switched, 2 filter to re-prime, 3 settled
    std::uint8_t hwRangeCode = 0;
    std::uint8_t startRangeIndex = 0;
    QString currentUnit = QStringLiteral("uA");
    qint64 startTime = 0;  // ms since the epoch
    std::int32_t phaseOrigin = 0;
    bool hosted = false;
    double sampleTime = 0;
    long double heldCurrent = 0;
    std::uint8_t seriesPerSegment = 1;
    std::array<std::uint8_t, kChannels> channelSeries{};
    std::uint8_t channelCount = kChannels;
    std::array<double, kChannels> channelSum1{}, channelSum2{}, channelRefined{};
    std::array<std::int32_t, kChannels> channelCountN{};
    std::array<std::unique_ptr<TFilter>, kChannels> channelFilters;  // models 8 and 14 only
    std::uint8_t displayDivider = 0;
    double readoutTime = 0;

    std::uint16_t model() const { return model_; }
    Tuqor& uqor() { return uqor_; }
    ExperimentHost* host() const { return host_; }
    TOptionModel& options() { return *options_; }
    bool multiChannel() const { return model_ == 8 || model_ == 14; }
    // Timer1 runs MAITimer instead of Timer1Timer (the eight-channel models).
    bool timerRunsMAI() const { return timerRunsMAI_; }

    // How the LCD line's characters are paced (10 ms apart); tests record instead of sleeping.
    std::function<void(int milliseconds)> wait;

protected:
    // Draws the waveform preview; each technique draws its own programme.
    virtual void paintWaveform(QPainter& painter, const QRect& area);
    // One tick of the running phase: the samples that arrived since the last tick become points of the
    // raw stores, one live point is plotted, the read-outs follow and the range may switch itself.
    virtual void acquisitionTick();
    // The same for the eight-channel models, whose samples alternate channel tags and data.
    virtual void multiChannelTick();
    // The current in uA of a raw converter code on the selected range (offset and external-unit
    // correction included, |I| not yet applied).
    long double currentOfRaw(long double raw) const;
    // Takes the samples that arrived since the last tick (the end of a run).
    void drainSamples();
    // The samples published since the last tick, numbered from 1 in the run (`first` .. `last`;
    // sample n is ring[(n - 1) mod the ring's size]); nothing when none came.
    struct NewSamples {
        const std::int16_t* ring;
        std::int64_t first, last;
    };
    std::optional<NewSamples> takeNewSamples();
    // The sampling options both acquisition loops read once a tick.
    struct SamplingOptions {
        std::int64_t adInterval, times, times1, times2, vdata1, vdata2;
        bool refine;
    };
    SamplingOptions samplingOptions() const;
    // The run clock's tick: the quiet time, `running` while running, the final hold (which ends when
    // Passedtimef reaches VEndTime, or only when it equals it with `holdEndsOnlyAtEquality`).
    void clockTick(void (TDoexpbase::*running)(), bool holdEndsOnlyAtEquality);
    // Edit1, Edit2 and, when hosted, the status bar.
    void showReadouts(double potential, double current);
    // The sweep geometry of the programme the instrument plays (from the component's fields).
    SweepGeometry sweepGeometry() const;
    // Enters the quiet time (Timer1 every second), or starts acquisition at once without one; the run
    // clock's start time is now.
    void startPhases();
    // Forgets the samples of an earlier run: the next run's samples are numbered from 1 again.
    void resetSampleRing();
    // The grid of the measurement parameters, for techniques to add theirs below the common ones.
    QGridLayout* measurementGrid() const { return measurementGrid_; }
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void fillRangeList(std::uint16_t listModel);
    void onTimer1();
    void resetOptions();
    void setPotentialLimits(int minimum, int maximum);
    void makeLiveSeries();
    void moveLegendWithSegment(ChartContent& chart);

    Tuqor& uqor_;
    ExperimentHost* host_;
    std::uint16_t model_ = 0;
    std::unique_ptr<TOptionModel> ownOptions_;
    TOptionModel* options_ = nullptr;
    TOptionDlg* ownOptionDlg_ = nullptr;
    std::unique_ptr<ChartContent> tmpContent_;
    std::unique_ptr<ChartContent> ch1_;
    std::unique_ptr<ChartContent> ch2_;
    std::array<bool, kChannels> channelsOn_{true, false, false, false, false, false, false, false};
    QGridLayout* measurementGrid_ = nullptr;
    bool timerRunsMAI_ = false;
    // Number of the last sample taken from the ring in this run, 64-bit so that a run may outlast many
    // passes through the ring (`lastSampleIndex` keeps its low 32 bits).
    std::int64_t samplesProcessed_ = 0;
    // Channels whose data arrived in this run (eight-channel models).
    std::array<bool, kChannels> channelSeen_{};
    // One tick's new points, appended to the stores in one go.
    std::vector<double> tickTimes_, tickPotentials_, tickCurrentTimes_, tickCurrents_;
};

}  // namespace halvex
