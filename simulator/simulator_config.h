#pragma once
// How the simulated workstation is set up: which instrument it answers as, what sits behind its cell
// relay, how fast its clock runs, how noisy its converters are, and its true hardware constants.
// Plain values: the settings file stores them, the Tools dialog edits them.

#include <array>
#include <cstdint>
#include <string>

namespace halvex::sim {

// One dissolved redox couple O + n e- <-> R: its thermodynamics, its electrode kinetics (Butler-Volmer)
// and the bulk solution.
struct RedoxCouple {
    double formalPotential = 0.2;        // volt, E0'
    double rateConstant = 1.0;           // cm/s, standard heterogeneous rate constant k0
    double transferCoefficient = 0.5;    // alpha, of the reduction
    int electrons = 1;                   // n
    double oxidisedDiffusion = 7e-6;     // cm^2/s, D of O
    double reducedDiffusion = 7e-6;      // cm^2/s, D of R
    double oxidisedConcentration = 1.0;  // mM, bulk O
    double reducedConcentration = 0.0;   // mM, bulk R
};

// An electrode in a solution of one or two couples (Kind::Redox).
struct RedoxParameters {
    RedoxCouple first;
    // A second, independent couple at the same electrode: the faradaic currents of the two add.
    bool hasSecond = false;
    RedoxCouple second{-0.2, 1.0, 0.5, 1, 7e-6, 7e-6, 1.0, 0.0};
    double area = 0.0707;                  // cm^2 (a 3 mm disk)
    double temperature = 298.15;           // kelvin
    double doubleLayerCapacitance = 20.0;  // uF/cm^2
    double uncompensatedResistance = 0.0;  // ohm
};

// The external cell behind the relay. The internal dummy cell is always a 10 kOhm resistor.
struct CellParameters {
    enum class Kind {
        Resistor,     // R between working and counter/reference electrodes
        SeriesRC,     // R in series with C: a capacitor charging through the solution
        Randles,      // Rs in series with (Rct parallel Cdl): an electrode without a faradaic reaction
        OpenCircuit,  // a battery: E0 behind an internal resistance
        Redox,        // an electrode in a solution of redox couples: diffusion, kinetics, Cdl, Ru
    };
    Kind kind = Kind::Resistor;
    double resistance = 10e3;                // ohm (Resistor, SeriesRC)
    double capacitance = 10e-6;              // farad (SeriesRC)
    double solutionResistance = 100.0;       // ohm (Randles)
    double chargeTransferResistance = 10e3;  // ohm (Randles)
    double doubleLayerCapacitance = 20e-6;   // farad (Randles)
    double openCircuitPotential = 1.5;       // volt (OpenCircuit)
    double internalResistance = 10.0;        // ohm (OpenCircuit)
    RedoxParameters redox;                   // (Redox)
};

const char* cellKindName(CellParameters::Kind kind);
// "resistor", "rc", "randles", "battery", "redox"; false for any other text.
bool parseCellKind(const std::string& text, CellParameters::Kind* kind);

// The instrument's true constants: by default those of the shipped calibration file cal0.bin, so a
// perfectly calibrated simulated instrument reads exact values. `calibrationError` shifts them to show
// what calibration does (0 = exact).
struct HardwareConstants {
    double vref = 5.0;  // volt
    // Current-range resistors R1..R6 (ohm), one decade apart: range index i measures across R(i+1).
    std::array<double, 6> rangeResistors{1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    // External (power expansion) range resistors RX1..RX6 and the booster's shunts (ohm).
    std::array<double, 6> extResistors{1.0, 100.0, 1e4, 1e6, 1e8, 1e10};
    double shunt1A = 1.0;
    double shunt10mA = 99.2;
    // Relative error applied to vref and every resistor (for example 0.002 = 0.2 % high).
    double calibrationError = 0.0;
};

struct SimulatorConfig {
    std::uint16_t model = 5;     // InstrumentModel: the product id it reports follows from it
    std::uint32_t serial = 0;    // what getserial answers
    double speed = 1.0;          // instrument time per wall time
    // Converter noise and 50 Hz mains pick-up, as a multiple of a realistic bench (1 = default, 0 = exact
    // and repeatable).
    double noise = 1.0;
    std::uint32_t noiseSeed = 12345;
    std::uint32_t fifoWords = 65536;
    CellParameters cell;
    HardwareConstants hardware;
};

// The product id an InstrumentModel code reports (the same table the program uses to pick it).
std::uint32_t productIdOfModel(std::uint16_t model);

}  // namespace halvex::sim
