#pragma once
// The program's settings: one INI file in the user's configuration folder
// ($XDG_CONFIG_HOME/Halvex/halvex.ini, normally ~/.config/Halvex/halvex.ini), created with the defaults
// at first start. One typed facade with named keys and defaults; a value that cannot be read falls back
// to its default and is reported in `problems` (the shell writes them to the log), never stopping the
// program.
//
// Thread: user-interface thread.

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

enum class InstrumentLink { Auto, Usb, Simulator };

const char* linkName(InstrumentLink link);

// The simulated instrument's set-up (Tools -> Simulated Instrument...). Plain values; the shell turns
// them into the simulator's own configuration. Taken at the next run of the program's link.
struct SimulatorSettings {
    // resistor, rc, randles, source (E0 behind a resistance), redox, rde, corrosion or battery.
    std::string cell = "resistor";
    double resistance = 10e3;    // ohm: the resistor, and the R of the RC cell
    double capacitance = 10e-6;  // farad: the C of the RC cell
    double solutionResistance = 100.0;
    double chargeTransferResistance = 10e3;
    double doubleLayerCapacitance = 20e-6;
    double openCircuitPotential = 1.5;  // volt: the source
    // The redox cell: a named solution, then its couple and electrode as edited (defaults: "reversible").
    std::string redoxPreset = "reversible";
    double redoxFormalPotential = 0.2;  // V
    double redoxRateConstant = 1.0;     // cm/s
    double redoxTransferCoefficient = 0.5;
    double redoxElectrons = 1;
    double redoxOxidisedDiffusion = 7e-6;       // cm^2/s
    double redoxReducedDiffusion = 7e-6;        // cm^2/s
    double redoxOxidisedConcentration = 1.0;    // mM
    double redoxReducedConcentration = 0.0;     // mM
    double redoxArea = 0.0707;                  // cm^2
    double redoxTemperature = 298.15;           // K
    double redoxDoubleLayer = 20.0;             // uF/cm^2
    double redoxUncompensatedResistance = 0.0;  // ohm
    // The rotating disk: the redox solution above, the kinematic viscosity and a fixed rotation rate
    // (below 0: the rotator follows the auxiliary converter).
    double rdeViscosity = 0.01;  // cm^2/s
    double rdeRpm = -1.0;        // rpm
    // The corroding metal.
    double corrosionPotential = -0.5;               // V, Ecorr
    double corrosionCurrent = 10.0;                 // uA/cm^2, icorr
    double corrosionAnodicTafel = 60.0;             // mV/decade
    double corrosionCathodicTafel = 120.0;          // mV/decade
    double corrosionCathodicLimit = 0.0;            // uA/cm^2, 0 = none
    double corrosionArea = 1.0;                     // cm^2
    double corrosionDoubleLayer = 50.0;             // uF/cm^2
    double corrosionUncompensatedResistance = 0.0;  // ohm
    // The rechargeable cell.
    double batteryCapacity = 2000.0;          // mAh
    double batteryInitialCharge = 0.5;        // state of charge, 0..1
    double batteryEmptyVoltage = 3.0;         // V
    double batteryFullVoltage = 4.2;          // V
    double batterySeriesResistance = 0.05;    // ohm
    double batteryFastResistance = 0.02;      // ohm
    double batteryFastCapacitance = 1500.0;   // farad
    double batterySlowResistance = 0.03;      // ohm
    double batterySlowCapacitance = 10000.0;  // farad
    // The stirrer (models 13 and 15) thins the solution's diffusion layer to this (redox and stripping
    // cells).
    double stirredLayer = 15.0;  // um
    // The stripping cell: a named pair of metals, their concentrations, the electrode and its film.
    std::string strippingPreset = "cadmiumlead";
    double strippingPpb1 = 20.0;    // ppb (ug/L) of the first metal
    double strippingPpb2 = 20.0;    // ppb of the second
    double strippingArea = 0.0707;  // cm^2
    double strippingFilm = 500.0;   // nm, the mercury film
    double speed = 1.0;             // instrument time per wall time, 0.1..10000
    double noise = 1.0;             // multiple of a realistic bench's converter noise and hum, 0..100
    double calibrationError = 0.0;  // relative error of the true constants, -0.1..0.1
    // The instrument's time stands still while its FIFO is more than half full (false: it overflows
    // when the sampler falls behind, as at a high speed).
    bool fifoYields = true;
    bool operator==(const SimulatorSettings&) const = default;
};

struct Settings {
    // Instrument model code (0..18 are known models; above 18 no model's menus are enabled and every
    // technique is refused). Fixed while the program runs.
    std::uint16_t InstrumentModel = 5;
    // Instrument number; names the calibration file. Fixed while the program runs.
    std::uint32_t InstrumentSerial = 0;
    // auto: a USB instrument when one is present, else the built-in simulated instrument.
    InstrumentLink link = InstrumentLink::Auto;
    // Help menu addresses; empty disables the item.
    std::string homePageUrl;
    std::string upgradeUrl;
    // The folder the file dialogs open in: the one a file was last opened from or saved into.
    std::string lastFolder;
    // The experiment information chosen last (the catalogue dialog's electrodes, area and comment),
    // offered again at the next start. The reference electrode is its drop-down text, potential
    // included; an area of 0 is none.
    std::string workElectrode = "Pt";
    std::string referenceElectrode = "SCE  Hg/Hg2Cl2, sat KCl,  +0.241";
    double electrodeArea = 0.0;  // cm^2
    std::string experimentComment;
    SimulatorSettings simulator;

    // Reads `path`; creates it with the defaults when it does not exist.
    static Settings load(const std::string& path, std::vector<std::string>* problems = nullptr);
    bool save(const std::string& path) const;
    // $XDG_CONFIG_HOME/Halvex/halvex.ini (Qt's generic configuration location).
    static std::string defaultPath();
    // The per-user folder for files the program writes when its own folder is not writable
    // ($XDG_DATA_HOME/Halvex, normally ~/.local/share/Halvex), with a trailing separator.
    static std::string userDataFolder();
};

}  // namespace halvex
