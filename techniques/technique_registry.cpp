#include "techniques/technique_registry.h"

namespace halvex {
namespace {

// Index, list text, short name, window caption, technique code, family, time axis, |I|. The codes 151,
// 152, 153 and 201 are the ones whose x axis is time.
constexpr std::array<TechniqueEntry, kTechniqueCount> kCatalogue{{
    {0, "Cyclic Voltammetry  - - - - - - - - - - - - - -  CV", "CV", "Cyclic Voltammetry", 101,
     TechniqueFamily::Sweep, false, false},
    {1, "Linear Sweep Voltammetry  - - - - - - - -  LSV", "LSV", "Linear Sweep Voltammetry", 102,
     TechniqueFamily::Sweep, false, false},
    {2, "Staircase Voltammetry  - - - - - - - - - - - - SV", "SV", "Staircase Voltammetry", 108,
     TechniqueFamily::Sweep, false, false},
    {3, "Staircase Cyclic Voltammetry - - - - - - -  SCV", "SCV", "Staircase Cyclic Voltammetry", 118,
     TechniqueFamily::Sweep, false, false},
    {4, "Chronoamperometry  - - - - - - - - - - - - -  CA", "CA", "Chronoamperometry", 152,
     TechniqueFamily::Step, true, false},
    {5, "Chronocoulometry - - - - - - - - - - - - - - -  CC", "CC", "Chronocoulometry", 151,
     TechniqueFamily::Step, true, false},
    {6, "Current vs Time Curve - - - - - - - - - - - -  I~t", "I~t", "I~t curve", 153, TechniqueFamily::Step,
     true, false},
    {7, "Tripotential Chronoamperometry - - - -  TCA", "TCA", "Tripotential Chronoamperometry", 119,
     TechniqueFamily::Step, false, false},
    {8, "Chronopotentiometry - - - - - - - - - - - - -  CP", "CP", "Chronopotentiometry", 201,
     TechniqueFamily::Current, true, false},
    {9, "Square Wave Voltammetry - - - - - - - -  SWV", "SWV", "Squre Wave Voltammetry", 105,
     TechniqueFamily::Pulse, false, false},
    {10, "Square Wave Cyclic Voltammetry - - -  SWCV", "SWCV", "Squre Wave Cyclic Voltammetry", 106,
     TechniqueFamily::Pulse, false, false},
    {11, "Tafle Plot  - - - - - - - - - - - - - - - - - - - - -  Tafel", "Tafel", "Tafel Plot", 111,
     TechniqueFamily::Sweep, false, true},
    {12, "Potential vs Time Curve - - - - - - - - - - -  E~t", "E~t", "E~t Curve", 201,
     TechniqueFamily::Current, true, false},
    {13, "Normal Pulse Voltammetry  - - - - - - - - -  NPV", "NPV", ""},
    {14, "Differential Pulse Voltammetry  - - - - - -  DPV", "DPV", "Differential Pulse Voltammetry", 113,
     TechniqueFamily::Pulse, false, false},
    {15, "Differential Pulse Cyclic Voltammetry  -  DPCV", "DPCV", "Differential Pulse Cyclic Voltammetry",
     116, TechniqueFamily::Pulse, false, false},
    {16, "Differential Normal Pulse  - - - - - - - - - -  DNP", "DNP", ""},
    {17, "Double Differential Normal Pulse  - - - -  DDNP", "DDNP", ""},
    {18, "AC Cyclic Voltammetry  - - - - - - - - - - - -  ACCV", "ACCV", ""},
    {19, "AC Linear Sweep Voltammetry - - - - - -  ACLSV", "ACLSV", ""},
    {20, "Current Cyclic Voltammetry  - - - - - - - -  CCV", "CCV", ""},
    {21, "Current Linear Sweep Voltammetry- - -  CLSV", "CLSV", ""},
    {22, "Charge-Discharge Curve - - - - - - - - - -  CDC", "CDC", "Charge-Dischage Curve", 204,
     TechniqueFamily::Current, false, false},
    // The differential sweep has a window (a linear sweep under its own name) but no model runs it.
    {23, "Differential Cyclic Voltammetry - - - - - -  DCV", "DCV", "DoexpDCV", 102, TechniqueFamily::Sweep,
     false, false},
    {24, "Emulated Chronopotentiometry  - - - - -  ECP", "ECP", "Emulated Chronopotentiometry", 201,
     TechniqueFamily::Emulated, true, false},
}};

constexpr std::uint32_t bit(int index) { return 1u << index; }

// The availability table is built from technique families: models differ by whole families (the
// staircase and pulse techniques, galvanostatic control, the emulated CP) rather than by single
// techniques.
constexpr std::uint32_t kBasic = bit(0) | bit(1) | bit(4) | bit(5) | bit(6);  // CV LSV CA CC I~t
constexpr std::uint32_t kPulse = kBasic | bit(2) | bit(3) | bit(7) | bit(9) | bit(10) | bit(11) | bit(14) |
                                 bit(15);  // + SV SCV TCA SWV SWCV Tafel DPV DPCV
constexpr std::uint32_t kCP = bit(8);
constexpr std::uint32_t kEt = bit(12);
constexpr std::uint32_t kCDC = bit(22);
constexpr std::uint32_t kECP = bit(24);

// Allowed techniques by model code 0..18, one bit per technique index.
constexpr std::array<std::uint32_t, 19> kAllowedByModel{
    0,                          // 0
    kPulse | kCP,               // 1
    kPulse | kCP,               // 2
    kPulse,                     // 3
    kBasic,                     // 4
    kPulse | kECP,              // 5
    kPulse | kCP | kEt,         // 6
    kPulse | kCP | kEt,         // 7
    kPulse,                     // 8
    kBasic,                     // 9
    kPulse | kCP | kEt | kCDC,  // 10
    kPulse | kECP,              // 11
    kPulse | kECP,              // 12
    kPulse | kECP,              // 13
    kPulse,                     // 14
    kPulse | kECP,              // 15
    kBasic,                     // 16
    kPulse | kCP | kEt | kCDC,  // 17
    kPulse | kECP,              // 18
};

}  // namespace

const std::array<TechniqueEntry, kTechniqueCount>& techniqueCatalogue() { return kCatalogue; }

const TechniqueEntry* techniqueEntry(int index) {
    if (index < 0 || index >= kTechniqueCount) return nullptr;
    return &kCatalogue[static_cast<std::size_t>(index)];
}

bool techniqueAllowed(std::uint16_t model, int index) {
    if (model >= kAllowedByModel.size() || index < 0 || index >= kTechniqueCount) return false;
    return (kAllowedByModel[model] & bit(index)) != 0;
}

int techniqueIndexOfName(std::string_view shortName) {
    for (const TechniqueEntry& entry : kCatalogue) {
        const std::string_view text = entry.listText;
        if (text.size() < shortName.size() + 1) continue;
        const std::string_view tail = text.substr(text.size() - shortName.size() - 1);
        if (tail.front() == ' ' && tail.substr(1) == shortName) return entry.index;
    }
    return -1;
}

int techniqueOfSummaryLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    return techniqueIndexOfName(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

}  // namespace halvex
