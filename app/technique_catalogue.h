#pragma once
// The technique catalogue: the 25 electrochemical techniques the program knows, in their fixed order.
// The position in the catalogue is the technique index the whole program shares (project files, script
// entries, the technique window factory). Which techniques a model may run is a table by model code.
//
// Thread: any; everything here is constant data.

#include <array>
#include <cstdint>
#include <string_view>

namespace halvex {

inline constexpr int kTechniqueCount = 25;

struct TechniqueEntry {
    int index;
    // The text of the catalogue list; the dashes and spaces belong to it, and it ends with a blank
    // followed by the short name.
    std::string_view listText;
    // The program's one name for the technique: tabs, script entries and the "Experiment Type:" line.
    std::string_view shortName;
    // The caption of the technique window; empty for a technique without a window of its own.
    std::string_view caption;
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

}  // namespace halvex
