#pragma once
// The technique registry: the 25 electrochemical techniques the program knows, in their fixed order,
// with each one's identity and traits. The position in the catalogue is the technique index the whole
// program shares (project files, script entries, the technique window factory); the traits say what
// the run and the chart do with it, so no bare technique number is needed elsewhere. Which techniques
// a model may run is a table by model code. The windows are made by technique_factory.h.
//
// Plain C++, no Qt. Thread: any; everything here is constant data.

#include <array>
#include <cstdint>
#include <string_view>

namespace halvex {

inline constexpr int kTechniqueCount = 25;

// The families of techniques, whose windows derive from one another and share a parameter summary.
enum class TechniqueFamily : std::uint8_t {
    Sweep,     // CV, LSV, SV, SCV, Tafel, DCV
    Step,      // CA, CC, I~t, TCA
    Current,   // CP, E~t, CDC
    Pulse,     // DPV, DPCV, SWV, SWCV
    Emulated,  // ECP
    None,      // catalogued, without a window of its own
};

// The technique indexes by name.
namespace technique {
inline constexpr int CV = 0, LSV = 1, SV = 2, SCV = 3, CA = 4, CC = 5, It = 6, TCA = 7, CP = 8, SWV = 9,
                     SWCV = 10, Tafel = 11, Et = 12, NPV = 13, DPV = 14, DPCV = 15, DNP = 16, DDNP = 17,
                     ACCV = 18, ACLSV = 19, CCV = 20, CLSV = 21, CDC = 22, DCV = 23, ECP = 24;
}

struct TechniqueEntry {
    int index;
    // The text of the catalogue list; the dashes and spaces belong to it, and it ends with a blank
    // followed by the short name.
    std::string_view listText;
    // The program's one name for the technique: tabs, script entries and the "Experiment Type:" line.
    std::string_view shortName;
    // The caption of the technique window; empty for a technique without a window of its own.
    std::string_view caption;
    // The technique code of its window (cyclic voltammetry 101, ...); 0 without a window.
    int code = 0;
    TechniqueFamily family = TechniqueFamily::None;
    // The x axis is time (the LCD line gives seconds), not potential.
    bool timeAxis = false;
    // The current is stored and shown as its magnitude (the Tafel plot).
    bool absoluteCurrent = false;
    // Its summary gives times in milliseconds ("Initial Time:...ms"): the step and current families.
    bool timesInMilliseconds() const {
        return family == TechniqueFamily::Step || family == TechniqueFamily::Current ||
               family == TechniqueFamily::Emulated;
    }
};

// The whole catalogue, entry i at position i.
const std::array<TechniqueEntry, kTechniqueCount>& techniqueCatalogue();
// The entry of an index, or nullptr outside 0..24.
const TechniqueEntry* techniqueEntry(int index);

// True when the model may run the technique. Models 0 and above 18 run none; an index outside the
// catalogue is never allowed.
bool techniqueAllowed(std::uint16_t model, int index);

// The index of the first entry whose list text ends with " " + `shortName`, or -1. Matching the tail
// of the list text (not the short name itself) is what tells "CV" from "DPCV": the latter ends "PCV".
int techniqueIndexOfName(std::string_view shortName);

// The technique of a parameter summary: the catalogue lookup of the text after the first colon of its
// line 1 ("Experiment Type:CV"); -1 when there is no such line or no entry matches.
int techniqueOfSummaryLine(std::string_view typeLine);

}  // namespace halvex
