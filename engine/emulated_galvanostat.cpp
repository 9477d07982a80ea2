#include "engine/emulated_galvanostat.h"

#include "engine/experiment_run.h"
#include "instrument/tuqor.h"

namespace halvex {

EmulatedGalvanostat::EmulatedGalvanostat(Tuqor& uqor, ExperimentRun& run, QObject* parent)
    : QObject(parent), uqor_(uqor), run_(run) {
    ECPTimer.setInterval(5);
    recordTimer.setInterval(100);
    connect(&ECPTimer, &QTimer::timeout, this, &EmulatedGalvanostat::loopTick);
    connect(&recordTimer, &QTimer::timeout, this, &EmulatedGalvanostat::recordTick);
    connect(&run_, &ExperimentRun::runEnded, this, &EmulatedGalvanostat::stop);
}

void EmulatedGalvanostat::configure(const EcpSchedule& s, int loopMs, int recordMs) {
    schedule = s;
    ECPTimer.setInterval(std::max(loopMs, 1));
    recordTimer.setInterval(std::max(recordMs, 1));
}

bool EmulatedGalvanostat::looping() const { return ECPTimer.isActive() || (recording_ && run_.keepsTime()); }

double EmulatedGalvanostat::rangeGain() const { return uqor_.rangeGain; }

double EmulatedGalvanostat::measure() { return adcCurrent(uqor_.getADC0(), uqor_.vref, uqor_.rangeGain); }

void EmulatedGalvanostat::start() {
    recording_ = true;
    if (!run_.keepsTime()) ECPTimer.start();
    uqor_.setDAC(controller.firstStep());
    run_.pause(2);
    controller.lastCurrent = measure();
    startMs = run_.nowMs();
    // On an instrument that keeps time with the program the loop and the record are instants of the
    // run's own time, so they fall on the same instrument instants at every speed.
    if (run_.everyInstrumentMs(ECPTimer.interval(), [this] { loopTick(); })) {
        run_.everyInstrumentMs(recordTimer.interval(), [this] {
            if (recording_) recordTick();
        });
        return;
    }
    recordTimer.start();
}

void EmulatedGalvanostat::loopTick() {
    const std::int64_t ms = run_.nowMs() - startMs;
    if (schedule.over(ms)) {
        // The programmed time is up: the record ends, and the loop idles until the instrument's end.
        recordTimer.stop();
        recording_ = false;
        return;
    }
    uqor_.setDAC(controller.correct(schedule.target(ms), measure()));
    Q_EMIT looped();
}

void EmulatedGalvanostat::recordTick() {
    const double t = static_cast<double>(run_.nowMs() - startMs) / 1000.0;
    RawSeries& store = run_.acquisition().potentials(0);
    store.time.push_back(t);
    store.value.push_back(controller.output);
    Q_EMIT recorded(t, controller.output);
}

void EmulatedGalvanostat::stop() {
    recording_ = false;
    ECPTimer.stop();
    recordTimer.stop();
}

}  // namespace halvex
