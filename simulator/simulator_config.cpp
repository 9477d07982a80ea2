#include "simulator/simulator_config.h"

namespace halvex::sim {

const char* cellKindName(CellParameters::Kind kind) {
    switch (kind) {
        case CellParameters::Kind::Resistor: return "resistor";
        case CellParameters::Kind::SeriesRC: return "rc";
        case CellParameters::Kind::Randles: return "randles";
        case CellParameters::Kind::OpenCircuit: return "battery";
        case CellParameters::Kind::Redox: return "redox";
    }
    return "resistor";
}

bool parseCellKind(const std::string& text, CellParameters::Kind* kind) {
    using Kind = CellParameters::Kind;
    for (const Kind candidate :
         {Kind::Resistor, Kind::SeriesRC, Kind::Randles, Kind::OpenCircuit, Kind::Redox}) {
        if (text == cellKindName(candidate)) {
            if (kind) *kind = candidate;
            return true;
        }
    }
    return false;
}

std::uint32_t productIdOfModel(std::uint16_t model) {
    switch (model) {
        case 8:
        case 14: return 4352;
        case 4:
        case 5:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 15:
        case 16:
        case 17: return 4103;
        case 18: return 4104;
        case 1:
        case 2:
        case 3:
        case 6:
        case 7: return 4099;
        // A model the program does not know answers as the plain six-range potentiostat.
        default: return 4098;
    }
}

}  // namespace halvex::sim
