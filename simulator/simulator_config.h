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
    // The diffusion layer while the stirrer turns (models 13 and 15): the bulk begins this far out.
    double stirredLayer = 15.0;  // um
};

// One metal of a stripping solution: M^n+ + n e- <-> M(Hg).
struct StrippingMetal {
    std::string name = "Cd";
    double formalPotential = -0.60;     // V, E0 of the amalgam couple
    int electrons = 2;                  // n
    double concentration = 20.0;        // ppb (ug/L) of the ion in the bulk solution
    double molarMass = 112.41;          // g/mol
    double solutionDiffusion = 7.2e-6;  // cm^2/s, the ion in water
    double filmDiffusion = 1.5e-5;      // cm^2/s, the metal in mercury
    double rateConstant = 1.0;          // cm/s, k0 (the amalgam couples are fast)
    double transferCoefficient = 0.5;
};

// A thin mercury film electrode in a solution of up to two metals (Kind::Stripping).
struct StrippingParameters {
    std::array<StrippingMetal, 2> metals{
        StrippingMetal{}, StrippingMetal{"Pb", -0.40, 2, 20.0, 207.2, 9.5e-6, 1.7e-5, 1.0, 0.5}};
    int metalCount = 2;
    double area = 0.0707;          // cm^2
    double filmThickness = 500.0;  // nm
    double temperature = 298.15;   // K
    double stirredLayer = 15.0;    // um, the diffusion layer while stirred
};

// A rotating disk electrode in a solution of redox couples (Kind::Rde): the redox cell's chemistry with
// a Levich diffusion layer, delta = 1.61 D^(1/3) nu^(1/6) omega^(-1/2), whose thickness follows the
// rotation rate.
struct RdeParameters {
    RedoxParameters solution;
    double viscosity = 0.01;  // cm^2/s, kinematic viscosity nu (water at 25 C: about 0.009)
    // Below zero the rotator follows the auxiliary converter (rpm = (volts - 0.8) x 1000, as the
    // program's rotator dialog sets it); zero or above, the disk turns at this rate whatever is set.
    double rotationRpm = -1.0;  // rpm
};

// A corroding metal (Kind::Corrosion): metal dissolution and a cathodic reaction (hydrogen evolution or
// oxygen reduction), each a Tafel branch, meeting at the mixed potential Ecorr where both carry icorr.
struct CorrosionParameters {
    double corrosionPotential = -0.5;  // V, Ecorr
    double corrosionCurrent = 10.0;    // uA/cm^2, icorr
    double anodicTafel = 60.0;         // mV/decade, ba
    double cathodicTafel = 120.0;      // mV/decade, bc
    // The cathodic reactant's mass-transport limit (dissolved oxygen); 0 = none.
    double cathodicLimit = 0.0;            // uA/cm^2
    double area = 1.0;                     // cm^2
    double doubleLayerCapacitance = 50.0;  // uF/cm^2
    double uncompensatedResistance = 0.0;  // ohm
};

// A rechargeable cell (Kind::Battery): open-circuit voltage against state of charge behind a series
// resistance and two RC relaxation pairs (a Thevenin model). The shape of the OCV curve is that of a
// Li-ion polymer cell (Chen and Rincon-Mora 2006), stretched between the empty and full voltages.
struct BatteryParameters {
    double capacity = 2000.0;          // mAh
    double initialCharge = 0.5;        // state of charge at the start, 0..1
    double emptyVoltage = 3.0;         // V, OCV at SOC 0
    double fullVoltage = 4.2;          // V, OCV at SOC 1
    double seriesResistance = 0.05;    // ohm, R0
    double fastResistance = 0.02;      // ohm, R1
    double fastCapacitance = 1500.0;   // farad, C1 (R1 C1 = 30 s)
    double slowResistance = 0.03;      // ohm, R2
    double slowCapacitance = 10000.0;  // farad, C2 (R2 C2 = 300 s)
};

// The external cell behind the relay. The internal dummy cell is always a 10 kOhm resistor.
struct CellParameters {
    enum class Kind {
        Resistor,     // R between working and counter/reference electrodes
        SeriesRC,     // R in series with C: a capacitor charging through the solution
        Randles,      // Rs in series with (Rct parallel Cdl): an electrode without a faradaic reaction
        OpenCircuit,  // a voltage source: E0 behind an internal resistance
        Redox,        // an electrode in a solution of redox couples: diffusion, kinetics, Cdl, Ru
        Rde,          // the redox solution at a rotating disk: a Levich diffusion layer
        Corrosion,    // a corroding metal: two Tafel reactions meeting at Ecorr, Cdl, Ru
        Battery,      // a rechargeable cell: OCV(SOC), R0 and two RC pairs
        Stripping,    // metals deposited into a thin mercury film and stripped back out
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
    RdeParameters rde;                       // (Rde)
    CorrosionParameters corrosion;           // (Corrosion)
    BatteryParameters battery;               // (Battery)
    StrippingParameters stripping;           // (Stripping)
};

const char* cellKindName(CellParameters::Kind kind);
// "resistor", "rc", "randles", "source", "redox", "rde", "corrosion", "battery", "stripping"; false for any
// other text.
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
    // The booster's shunt amplifier drives (setpoint + offset) / shunt: the offset the program takes
    // off its setpoints.
    double boosterOffset = 0.00376;  // volt
    // The booster's potential input resistor: its potential is read as a current through it on the
    // selected range resistor.
    double exInResistor = 10000.0;  // ohm
    // Relative error applied to vref and every resistor (for example 0.002 = 0.2 % high).
    double calibrationError = 0.0;
};

struct SimulatorConfig {
    std::uint16_t model = 5;   // InstrumentModel: the product id it reports follows from it
    std::uint32_t serial = 0;  // what getserial answers
    double speed = 1.0;        // instrument time per wall time
    // Converter noise and 50 Hz mains pick-up, as a multiple of a realistic bench (1 = default, 0 = exact
    // and repeatable).
    double noise = 1.0;
    std::uint32_t noiseSeed = 12345;
    std::uint32_t fifoWords = 65536;
    // While its FIFO is more than half full the instrument's time stands still until the sampler has
    // drained it below half, so a run at any speed plays to its end. false: the FIFO overflows when the
    // sampler falls behind and the run ends with the buffer-full reply (taken at the next run).
    bool fifoYields = true;
    // A fresh solution every time the cell is switched onto the relay (request 182), as each run's start
    // sequence does before its quiet time: runs that do not depend on what earlier ones left in the
    // solution (for tests). false: the solution keeps what every run and hold did to it until the
    // stirrer runs or a new cell is set up.
    bool freshSolutionOnConnect = false;
    CellParameters cell;
    HardwareConstants hardware;
};

// The product id an InstrumentModel code reports (the same table the program uses to pick it).
std::uint32_t productIdOfModel(std::uint16_t model);

}  // namespace halvex::sim
