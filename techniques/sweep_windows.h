#pragma once
// The sweep family: the windows whose potential moves linearly (or in stairs) between set potentials
// while the current is recorded.
//
//   TDoexpCV      Cyclic Voltammetry            (index 0,  code 101)
//   TDoexplsv     Linear Sweep Voltammetry      (index 1,  code 102)  <- TDoexpCV
//   TDoexpscv     Staircase Cyclic Voltammetry  (index 3,  code 118)  <- TDoexpCV
//   TDoexpsv      Staircase Voltammetry         (index 2,  code 108)  <- TDoexpscv
//   TDoexptafel   Tafel Plot                    (index 11, code 111)  <- TDoexplsv
//   TDoexpDCV     the linear sweep again        (index 23, code 102)  <- TDoexplsv
//
// They all use the base acquisition loop and sweep programme; what they add is their parameter panel,
// the mapping of their parameters onto the sweep, the run start, the preview sketch and the parameter
// summary written into the chart.
//
// Construction: through TDoexpbase::create<Window>(uqor, host, parent), which runs FormCreate.
// Threads: user-interface thread only.

#include <QStringList>

#include "engine/expbase.h"
#include "techniques/sweep_settings.h"

class QCheckBox;
class QShowEvent;
class QSpinBox;

namespace halvex {

class TDoexpCV : public TDoexpbase {
    Q_OBJECT
public:
    TDoexpCV(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);
    ~TDoexpCV() override;

    void FormCreate() override;
    // The run start; the main window's Run command runs it too.
    void StartbtnClick() override;
    void initGraph() override;
    // Vertices into upperV / lowerV, which first directions the vertices allow, and the chart's
    // potential axis.
    void VUpperEChange();
    // Shows or hides the pretreatment companion window.
    void PretreatClick();

    QCheckBox* Pretreat = nullptr;

    // The parameter summary of the chart, line by line ("Time:" first), from the family's table.
    QStringList summaryLines();
    // The window's parameters as the sweep family's settings value, and back: the fields given, in
    // their order, each into its control (its change handler runs).
    SweepSettings settings();
    void applySettings(const SweepSettings& settings, const std::vector<SweepField>& fields);
    bool LoadParams(const QStringList& lines) override;
    void writeSummary(ChartContent& chart) override;
    // A cyclic window's first direction from the way the chart's first curve went (an opened data file,
    // a script's template), which no summary line holds; the vertex rule then as always.
    void followCurveDirection();

protected:
    void paintWaveform(QPainter& painter, const QRect& area) override;  // the waveform preview
    void showEvent(QShowEvent* event) override;

    // The run start: the checks, the programme from runRequest, the controls of a running window.
    // True when the run was started, false when it was refused (and said why).
    bool startRun();
    // The run request of the window's settings, as the headless run works it out; `rate` receives
    // the scan rate the programme was computed for, `problem` why there is none.
    virtual std::optional<RunRequest> runRequest(double* rate, std::string* problem);

    QString timeLine() const;
    // Hides a row of the measurement grid, its label included.
    void hideMeasurementRow(int row);
    // The linear windows' layout: one sweep from Initial E to Final E, so neither the vertices, the
    // segment count nor the first direction is the user's to set.
    void useLinearLayout(int minimumSegments);
    // Lower E, Upper E and the direction from Initial E and Final E (the linear windows).
    void followInitialAndFinal();
};

class TDoexplsv : public TDoexpCV {
    Q_OBJECT
public:
    TDoexplsv(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void VStartEChange();

protected:
    void paintWaveform(QPainter& painter, const QRect& area) override;  // the waveform preview
};

class TDoexptafel : public TDoexplsv {
    Q_OBJECT
public:
    TDoexptafel(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void initGraph() override;
};

class TDoexpDCV : public TDoexplsv {
    Q_OBJECT
public:
    TDoexpDCV(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);
};

class TDoexpscv : public TDoexpCV {
    Q_OBJECT
public:
    TDoexpscv(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void StartbtnClick() override;
    // The scan rate is computed from the stairs here, so a change of its text only reaches the options.
    void EscanrateChange() override;
    // Options timing, steps and scan rate from the step potential and step time.
    void VstepeChange();

    QSpinBox* Vstepe = nullptr;  // "Step E(uV)"
    QSpinBox* VStepT = nullptr;  // "Step  t (ms)"

protected:
    void paintWaveform(QPainter& painter, const QRect& area) override;  // the waveform preview
};

class TDoexpsv : public TDoexpscv {
    Q_OBJECT
public:
    TDoexpsv(Tuqor& uqor, ExperimentHost* host, QWidget* parent = nullptr);

    void FormCreate() override;
    void VStartEChange();

protected:
    void paintWaveform(QPainter& painter, const QRect& area) override;  // the waveform preview
};

}  // namespace halvex
