#pragma once
// The current-controlled family: the windows that impose a current on the cell and record the potential
// against time. The instrument plays the step programme of chronoamperometry with the setpoints the
// requested currents produce across the current-setting resistor, in galvanostatic operation.
//
//   TDoexpCP   Chronopotentiometry           (index 8, code 201)   <- TDoexpCA
//   TDoexpET   E~t Curve                     (index 12, code 201)  <- TDoexpCP
//   TDoexpCDC  Charge-Dischage Curve         (index 22, code 204)  <- TDoexpCP
//   TDoexpECP  Emulated Chronopotentiometry  (index 24, code 201)  <- TDoexpCP
//
// Each reads its controls into CurrentSettings (techniques/current_settings.h), turns them into a run
// request with the same plain functions the headless runner uses, and shows what the run announces.
// The emulated galvanostat's control loop is an EmulatedGalvanostat (engine/emulated_galvanostat.h).
//
// Construction: through TDoexpbase::create<Window>(uqor, host, parent), which runs FormCreate.
// Threads: user-interface thread only.

#include <array>
#include <memory>

#include "techniques/current_settings.h"
#include "techniques/step_windows.h"

class QLineEdit;
class QRadioButton;

namespace halvex {

class EmulatedGalvanostat;

class TDoexpCP : public TDoexpCA {
    Q_OBJECT
public:
    TDoexpCP(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void StartbtnClick() override;
    void initGraph() override;
    // The live chart already holds every sample: nothing is rebuilt at the end.
    void loaddatatochart(ChartContent&) override {}
    void VEndTimeChange() override;
    // The requested currents as setpoints (VStartE, VEndE), the range or booster they need, sent.
    virtual void EstartIChange();
    // The potential axis from the limits, and on the booster and external-unit models the range.
    void EmaxEChange();
    // The chart's potential axis from the potential limits.
    void potentialAxis();
    void FormActivate();
    void tmpChartZoom() override;

    virtual CurrentSettings currentSettings();
    virtual void applyCurrentSettings(const CurrentSettings& settings,
                                      const std::vector<CurrentField>& fields);
    bool LoadParams(const QStringList& lines) override;
    void writeSummary(ChartContent& chart) override;
    QStringList currentSummaryLines();

    QLineEdit* EstartI = nullptr;  // "Initial I(mA)"
    QLineEdit* EendI = nullptr;    // "Final I(mA)"
    QLineEdit* EmaxE = nullptr;
    QLineEdit* EminE = nullptr;
    QCheckBox* NoStop = nullptr;
    std::array<QRadioButton*, 3> Stopcondition{};  // ">", "", "<"
    QLineEdit* StopE = nullptr;
    QGroupBox* StopGroup = nullptr;
    std::uint8_t rangeExponent = 0;
    // The setpoints of the currents as last converted.
    CurrentSetpoint setpoint;
    int stopItem() const;

protected:
    TDoexpCP(Tuqor& uqor, ExperimentHost* host, QWidget* parent, int technique);
    void paintWaveform(QPainter& painter, const QRect& area) override;
    void onTick(const TickResult& result) override;
    void showEvent(QShowEvent* event) override;
    // Starts `technique`'s run of the controls: refused with "Parameters error!" and the reason, or
    // started; the acquisition set up first.
    bool startCurrentRun(bool sendSetpoint);
    void automaticTimeAxis();
    bool converting_ = false;
};

class TDoexpET : public TDoexpCP {
    Q_OBJECT
public:
    TDoexpET(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);
    void initGraph() override;
};

class TDoexpCDC : public TDoexpCP {
    Q_OBJECT
public:
    TDoexpCDC(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);
    void FormCreate() override;
    void StartbtnClick() override;
    void initGraph() override;
    // The charge-discharge state of the run (the acquisition's rule).
    const ChargeDischargeRule* rule();
};

class TDoexpECP : public TDoexpCP {
    Q_OBJECT
public:
    TDoexpECP(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);
    ~TDoexpECP() override;
    void FormCreate() override;
    void StartbtnClick() override;
    void initGraph() override;
    void EstartIChange() override;
    void VEndTimeChange() override;
    EmulatedGalvanostat& galvanostat() { return *galvanostat_; }

    std::optional<EcpRequest> request;

protected:
    void onRunEnded(RunEnd end) override;

private:
    std::unique_ptr<EmulatedGalvanostat> galvanostat_;
};

}  // namespace halvex
