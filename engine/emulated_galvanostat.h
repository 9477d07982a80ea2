#pragma once
// EmulatedGalvanostat: a galvanostat in software on a potentiostat. Every few milliseconds its control
// loop reads the cell current (getADC0), takes a secant step of the output towards the current the
// stage asks for (EcpController) and sets it (setDAC); a slower record timer writes the output
// potential against time. The run of the technique (ExperimentRun) plays the step programme that
// times the experiment and ends it; the loop ends with the run, whichever way it ends, and leaves the
// output where it was (a loop that went on correcting after a stop would drive the cell unasked).
//
// Time: the run's clock (instrument time, monotonic), so the stage boundaries follow the instrument and
// no change of the wall clock moves them.
//
// Threads: user-interface thread only; both timers run in its event loop and never overlap.

#include <QObject>
#include <QTimer>
#include <cstdint>

#include "engine/galvanostat.h"

namespace halvex {

class ExperimentRun;
class Tuqor;

class EmulatedGalvanostat : public QObject {
    Q_OBJECT
public:
    EmulatedGalvanostat(Tuqor& uqor, ExperimentRun& run, QObject* parent = nullptr);

    // The stages, the loop's interval and the record interval (ms).
    void configure(const EcpSchedule& schedule, int loopMs, int recordMs);
    // After the run's start: the first step out, the current read 2 ms later, both timers on, the
    // stage clock from now.
    void start();
    // One pass of the control loop (ECPTimerTimer).
    void loopTick();
    // One record (Timer1Timer of the window): (t, output) into the run's CH2 and announced.
    void recordTick();
    void stop();
    bool looping() const;

    EcpController controller;
    EcpSchedule schedule;
    std::int64_t startMs = 0;
    double rangeGain() const;
    QTimer ECPTimer;
    QTimer recordTimer;

Q_SIGNALS:
    void recorded(double seconds, double volts);
    // One pass of the control loop is done (controller.lastCurrent is the current it read).
    void looped();

private:
    double measure();
    bool recording_ = false;
    Tuqor& uqor_;
    ExperimentRun& run_;
};

}  // namespace halvex
