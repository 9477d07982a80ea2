#pragma once
// The pulse family: sweeps whose staircase carries a pulse on every step, recorded as the difference of
// the current sampled at the end of the step level and at the end of the pulse.
//
//   TDoexpdpcv  Differential Pulse Cyclic Voltammetry  (index 15, code 116)  <- TDoexpCV
//   TDoexpdpv   Differential Pulse Voltammetry         (index 14, code 113)  <- TDoexpdpcv
//   TDoexpSWCV  Squre Wave Cyclic Voltammetry          (index 10, code 106)  <- TDoexpdpcv
//   TDoexpSWV   Squre Wave Voltammetry                 (index 9,  code 105)  <- TDoexpdpv
//
// The run is the cyclic-voltammetry run; what the family adds is the pulse controls, their mapping into
// the advanced options (pulse_settings.h), the square-wave timing, the summary and the preview.
//
// Construction: through TDoexpbase::create<Window>(uqor, host, parent), which runs FormCreate.
// Threads: user-interface thread only.

#include "techniques/pulse_settings.h"
#include "techniques/sweep_windows.h"

class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace halvex {

class TDoexpdpcv : public TDoexpCV {
    Q_OBJECT
public:
    TDoexpdpcv(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void StartbtnClick() override;
    // The pulse controls into the advanced options (and the scan rate shown, for DPV and DPCV).
    virtual void VpulseEChange();
    // Whole samples for the pulse and the step before the options dialog opens, then the dialog.
    void BOptionClick();
    // The range selection, then the mapping (the eight-channel models sample slower on the low ranges).
    void IVChange();

    PulseSettings pulseSettings();
    void applyPulseSettings(const PulseSettings& settings, const std::vector<PulseField>& fields);
    bool LoadParams(const QStringList& lines) override;
    void writeSummary(ChartContent& chart) override;
    QStringList pulseSummaryLines();

    QSpinBox* VpulseE = nullptr;  // Δ "Ep (uV)" ("E sw (uV)" in the square-wave windows)
    QSpinBox* VstepE = nullptr;   // Δ "Es (uV)"
    QSpinBox* VpulseT = nullptr;  // "tp (us)"
    QSpinBox* Vstept = nullptr;   // τ " (us)"
    QLabel* pulseELabel = nullptr;
    QFrame* Bevel5 = nullptr;  // hidden
    // The Greek labels: Δ before the heights, τ for the step period and in the scan-rate caption.
    std::vector<QLabel*> greekLabels;
    // The scan-rate caption of the single sweep (Δ "Es/" τ " (mV/s)"), hidden but in DPV.
    QWidget* stairRateCaption = nullptr;

protected:
    std::optional<RunRequest> runRequest(double* rate, std::string* problem) override;
    void paintWaveform(QPainter& painter, const QRect& area) override;
    // The technique whose rules the mapping follows: the differential ones by their code (the creation of
    // every pulse window runs the differential cyclic one first).
    int mappingTechnique() const;
    // Hides a row of the measurement grid (all its widgets).
    void hideRow(int row);
    // The square-wave windows' frequency row and editable scan rate; returns EFreq.
    QLineEdit* addSquareWaveControls();
    // VFreqChange of a window with the frequency `frequency`: the message when refused.
    // False when the frequency or the scan rate is refused (said why; the options keep what they held).
    bool squareWaveChange(QLineEdit* frequency);
    bool singleSweep = false;
    bool square_ = false;
    QWidget* scanRateLabel = nullptr;

private:
    struct Nesting {
        int& depth;
        explicit Nesting(int& d) : depth(d) { ++depth; }
        ~Nesting() { --depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
    };
    int mapping_ = 0;
    int squareWave_ = 0;
};

class TDoexpdpv : public TDoexpdpcv {
    Q_OBJECT
public:
    TDoexpdpv(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    // Vertices and direction from the initial and final potentials.
    void VStartEChange();
};

class TDoexpSWCV : public TDoexpdpcv {
    Q_OBJECT
public:
    TDoexpSWCV(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    // Pulse width, period and step height from the frequency and the scan rate.
    void VFreqChange();

    QLineEdit* EFreq = nullptr;  // "F sw (Hz)"
};

class TDoexpSWV : public TDoexpdpv {
    Q_OBJECT
public:
    TDoexpSWV(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void VFreqChange();

    QLineEdit* EFreq = nullptr;  // "F sw (Hz)"
};

}  // namespace halvex
