#pragma once
// The potential-step family: the windows that hold the working electrode at fixed potentials in turn
// while the current (or the charge) is recorded against time. The instrument plays the whole step
// programme by itself; the window only drains the samples.
//
//   TDoexpCA   Chronoamperometry               (index 4, code 152)
//   TDoexpCC   Chronocoulometry                (index 5, code 151)  <- TDoexpCA
//   TDoexpIT   I~t curve                       (index 6, code 153)  <- TDoexpCA
//   TDoexpTCA  Tripotential Chronoamperometry  (index 7, code 119)  <- TDoexpCA
//
// Each reads its controls into StepSettings (techniques/step_settings.h), turns them into a run request
// with the same plain functions the headless runner uses, and shows what the run announces: the time
// and current read-outs, one live point a tick, the stored curve at the end.
//
// Construction: through TDoexpbase::create<Window>(uqor, host, parent), which runs FormCreate.
// Threads: user-interface thread only.

#include <QStringList>

#include "engine/expbase.h"
#include "techniques/step_settings.h"

class QCheckBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace halvex {

class TDoexpCA : public TDoexpbase {
    Q_OBJECT
public:
    TDoexpCA(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void StartbtnClick() override;
    void initGraph() override;
    void loaddatatochart(ChartContent& target) override;
    // The stage times as sample counts in the options, and the longest stage the sample interval allows.
    virtual void VEndTimeChange();
    // The high-voltage box shows only while the main window's high-voltage entry is enabled.
    void FormActivate();
    void HVsetClick();

    QSpinBox* samplerate = nullptr;  // "Sample interval(us)"
    QSpinBox* Cycles = nullptr;
    QCheckBox* HVset = nullptr;

    QStringList summaryLines();
    // The controls as settings, and settings read back into the controls of the fields given.
    virtual StepSettings settings();
    virtual void applySettings(const StepSettings& settings, const std::vector<StepField>& fields);
    bool LoadParams(const QStringList& lines) override;
    void writeSummary(ChartContent& chart) override;

protected:
    // For the descendants: their own acquisition.
    TDoexpCA(Tuqor& uqor, ExperimentHost* host, QWidget* parent, std::unique_ptr<Acquisition> acquisition);
    void paintWaveform(QPainter& painter, const QRect& area) override;
    void onTick(const TickResult& result) override;
    void showEvent(QShowEvent* event) override;
    // Adds the live points of a tick to the live chart.
    void plotLive(const TickResult& result);
    // Starts the run of `request`; false when it was refused.
    bool startRequest(std::optional<RunRequest> request);
    QLabel* labelOf(QWidget* field) const;
    bool updatingTimes_ = false;

private:
    void layOut();
};

class TDoexpCC : public TDoexpCA {
    Q_OBJECT
public:
    TDoexpCC(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void initGraph() override;
    void loaddatatochart(ChartContent& target) override;

protected:
    void onTick(const TickResult& result) override;
};

class TDoexpIT : public TDoexpCA {
    Q_OBJECT
public:
    TDoexpIT(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void StartbtnClick() override;
    void initGraph() override;
    void VEndTimeChange() override;
    void IVChangeIT();
    void FinalEChange();
    void RadioGroup3Click();
    // "StartFIFO": the bulk reader's samples on the main chart, for inspection.
    void Button10Click() override;

    StepSettings settings() override;

    QSpinBox* FinalE = nullptr;
    QCheckBox* NoStop = nullptr;
    std::array<QRadioButton*, 3> afterItems{};  // "Set to E(mV)", "", "Cell off"
    int afterExperiment() const;

protected:
    void onTick(const TickResult& result) override;
    // The bottom axis is automatic exactly when the experiment time is 0.
    void applyAutomaticAxis();
};

class TDoexpTCA : public TDoexpCA {
    Q_OBJECT
public:
    TDoexpTCA(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void StartbtnClick() override;
    void initGraph() override;
    StepSettings settings() override;
    void applySettings(const StepSettings& settings, const std::vector<StepField>& fields) override;

    QSpinBox* VMidE = nullptr;     // "Mid E(mV)"
    QSpinBox* VMidTime = nullptr;  // "Time(ms)"

protected:
    void paintWaveform(QPainter& painter, const QRect& area) override;
};

// The value a "StartFIFO" bulk word is plotted at: the 12-bit reading the instrument sends bit-reversed
// in the high bits, less half the converter's span.
int fifoSampleValue(std::uint16_t word);

}  // namespace halvex
