/*
 * Translates cell kinds to and from their settings text, with parsing built on the naming function
 * so the two spellings cannot drift apart, and maps model codes to product ids.
 */
#include "simulator/simulator_config.h"

#include "instrument/protocol.h"

namespace halvex::sim {

const char* cellKindName(CellParameters::Kind kind) {
    switch (kind) {
        case CellParameters::Kind::Resistor:
            return "resistor";
        case CellParameters::Kind::SeriesRC:
            return "rc";
        case CellParameters::Kind::Randles:
            return "randles";
        case CellParameters::Kind::OpenCircuit:
            return "source";
        case CellParameters::Kind::Redox:
            return "redox";
        case CellParameters::Kind::Rde:
            return "rde";
        case CellParameters::Kind::Corrosion:
            return "corrosion";
        case CellParameters::Kind::Battery:
            return "battery";
        case CellParameters::Kind::Stripping:
            return "stripping";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "resistor";
}

bool parseCellKind(const std::string& text, CellParameters::Kind* kind) {
    using Kind = CellParameters::Kind;
    // A new kind must be added here as well as to the switch, or its name would be written but not
    // read back.
    for (const Kind candidate : {Kind::Resistor, Kind::SeriesRC, Kind::Randles, Kind::OpenCircuit,
                                 Kind::Redox, Kind::Rde, Kind::Corrosion, Kind::Battery, Kind::Stripping}) {
        // The match is exact: "rc" gives SeriesRC, "RC" gives false and leaves *kind untouched.
        if (text == cellKindName(candidate)) {
            if (kind) *kind = candidate;
            return true;
        }
    }
    return false;
}

std::uint32_t productIdOfModel(std::uint16_t model) {
    // A model the program does not know answers as the plain six-range potentiostat.
    return protocol::productIdForModel(model).value_or(4098);
}

}  // namespace halvex::sim
