#include "techniques/technique_factory.h"

#include "techniques/current_windows.h"
#include "techniques/finished_values.h"
#include "techniques/pulse_windows.h"
#include "techniques/step_windows.h"
#include "techniques/sweep_windows.h"

namespace halvex {

namespace {

TDoexpbase* makeWindow(int index, Tuqor& uqor, ExperimentHost* host, QWidget* parent) {
    switch (index) {
        case 0:
            return TDoexpbase::create<TDoexpCV>(uqor, host, parent);
        case 1:
            return TDoexpbase::create<TDoexplsv>(uqor, host, parent);
        case 2:
            return TDoexpbase::create<TDoexpsv>(uqor, host, parent);
        case 3:
            return TDoexpbase::create<TDoexpscv>(uqor, host, parent);
        case 4:
            return TDoexpbase::create<TDoexpCA>(uqor, host, parent);
        case 5:
            return TDoexpbase::create<TDoexpCC>(uqor, host, parent);
        case 6:
            return TDoexpbase::create<TDoexpIT>(uqor, host, parent);
        case 7:
            return TDoexpbase::create<TDoexpTCA>(uqor, host, parent);
        case 8:
            return TDoexpbase::create<TDoexpCP>(uqor, host, parent);
        case 9:
            return TDoexpbase::create<TDoexpSWV>(uqor, host, parent);
        case 10:
            return TDoexpbase::create<TDoexpSWCV>(uqor, host, parent);
        case 11:
            return TDoexpbase::create<TDoexptafel>(uqor, host, parent);
        case 12:
            return TDoexpbase::create<TDoexpET>(uqor, host, parent);
        case 14:
            return TDoexpbase::create<TDoexpdpv>(uqor, host, parent);
        case 15:
            return TDoexpbase::create<TDoexpdpcv>(uqor, host, parent);
        case 22:
            return TDoexpbase::create<TDoexpCDC>(uqor, host, parent);
        case 23:
            return TDoexpbase::create<TDoexpDCV>(uqor, host, parent);
        case 24:
            return TDoexpbase::create<TDoexpECP>(uqor, host, parent);
        default:
            return nullptr;
    }
}

}  // namespace

TDoexpbase* createTechniqueWindow(int index, Tuqor& uqor, ExperimentHost* host, QWidget* parent) {
    TDoexpbase* window = makeWindow(index, uqor, host, parent);
    if (window) takeFinishedValues(*window);
    return window;
}

}  // namespace halvex
