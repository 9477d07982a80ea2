/*
 * Checks the technique catalogue from index to entry and from short name back to index, then which
 * instrument models may run which technique. The availability test reaches its techniques through
 * the name lookup, so a broken lookup fails there too. Expected texts and model lists are written
 * out as literals, so changing a displayed text or a model's techniques means changing it here as
 * well.
 */
#include "techniques/technique_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace halvex {
namespace {

TEST(TechniqueCatalogue, EntriesSitAtTheirIndexAndEndWithTheirShortName) {
    const auto& catalogue = techniqueCatalogue();
    std::set<std::string_view> names;
    for (int i = 0; i < kTechniqueCount; ++i) {
        const TechniqueEntry& entry = catalogue[static_cast<std::size_t>(i)];
        SCOPED_TRACE(entry.shortName);
        EXPECT_EQ(entry.index, i);
        // Compares addresses, so the lookup has to return the catalogue's own element and not a
        // copy.
        EXPECT_EQ(techniqueEntry(i), &entry);
        // The leading space makes the short name a whole word: a text ending in "DPCV" does not
        // pass for "CV".
        const std::string tail = " " + std::string(entry.shortName);
        // Stops the test before the subtraction below, which is unsigned and would wrap around on
        // a text shorter than the tail.
        ASSERT_GT(entry.listText.size(), tail.size());
        EXPECT_EQ(entry.listText.substr(entry.listText.size() - tail.size()), tail);
        // Every name finds its own entry, none an earlier one.
        EXPECT_EQ(techniqueIndexOfName(entry.shortName), i);
        EXPECT_TRUE(names.insert(entry.shortName).second);
    }
    EXPECT_EQ(techniqueEntry(-1), nullptr);
    EXPECT_EQ(techniqueEntry(kTechniqueCount), nullptr);
}

TEST(TechniqueCatalogue, ListTextsAreExact) {
    // The texts other parts store and compare, spaces and dashes included.
    const std::pair<int, std::string_view> cases[] = {
        {0, "Cyclic Voltammetry  - - - - - - - - - - - - - -  CV"},
        {2, "Staircase Voltammetry  - - - - - - - - - - - - SV"},
        {6, "Current vs Time Curve - - - - - - - - - - - -  I~t"},
        {11, "Tafle Plot  - - - - - - - - - - - - - - - - - - - - -  Tafel"},
        {15, "Differential Pulse Cyclic Voltammetry  -  DPCV"},
        {21, "Current Linear Sweep Voltammetry- - -  CLSV"},
        {24, "Emulated Chronopotentiometry  - - - - -  ECP"},
    };
    for (const auto& [index, text] : cases) EXPECT_EQ(techniqueEntry(index)->listText, text) << index;
    EXPECT_EQ(techniqueEntry(9)->caption, "Squre Wave Voltammetry");
    EXPECT_EQ(techniqueEntry(22)->caption, "Charge-Dischage Curve");
    EXPECT_EQ(techniqueEntry(13)->caption, "");
}

TEST(TechniqueCatalogue, LookupByShortName) {
    const std::pair<std::string_view, int> cases[] = {
        {"CV", 0},  // not DPCV (index 15), whose tail is "PCV"
        {"I~t", 6},
        {"Tafel", 11},
        {"DCV", 23},
        {"SV", 2},
        {"ECP", 24},
        {"XYZ", -1},
        {"", -1},
        {"cv", -1},  // exact case
        {"Voltammetry  - - - - - - - - - - - - - -  CV plus more than any list text", -1},
    };
    for (const auto& [name, index] : cases) EXPECT_EQ(techniqueIndexOfName(name), index) << name;
}

// Availability read by technique, the other way round from the table the code keeps.
TEST(TechniqueCatalogue, AvailabilityByTechnique) {
    std::vector<int> everyModel;
    for (int m = 1; m <= 18; ++m) everyModel.push_back(m);
    std::vector<int> notEconomy;
    // Leaves 15 of the 18 models.
    for (int m : everyModel)
        if (m != 4 && m != 9 && m != 16) notEconomy.push_back(m);
    const std::vector<int> none;
    const std::pair<std::string_view, std::vector<int>> cases[] = {
        {"CV", everyModel},
        {"LSV", everyModel},
        {"CA", everyModel},
        {"CC", everyModel},
        {"I~t", everyModel},
        {"SV", notEconomy},
        {"SCV", notEconomy},
        {"TCA", notEconomy},
        {"SWV", notEconomy},
        {"SWCV", notEconomy},
        {"Tafel", notEconomy},
        {"DPV", notEconomy},
        {"DPCV", notEconomy},
        {"CP", {1, 2, 6, 7, 10, 17}},
        {"E~t", {6, 7, 10, 17}},
        {"CDC", {10, 17}},
        {"ECP", {5, 11, 12, 13, 15, 18}},
        {"NPV", none},
        {"DNP", none},
        {"DDNP", none},
        {"ACCV", none},
        {"ACLSV", none},
        {"CCV", none},
        {"CLSV", none},
        {"DCV", none},
    };
    // A technique added to the catalogue without a row here fails at this point instead of going
    // untested.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kTechniqueCount));
    for (const auto& [name, models] : cases) {
        const int index = techniqueIndexOfName(name);
        ASSERT_GE(index, 0) << name;
        const std::set<int> allowed(models.begin(), models.end());
        // Model 0 and models 19 to 40 are in none of the lists, so they must be refused even for
        // CV.
        for (int model = 0; model <= 40; ++model)
            EXPECT_EQ(techniqueAllowed(static_cast<std::uint16_t>(model), index), allowed.count(model) == 1)
                << name << " on model " << model;
    }
    // Model 5 may run CV and ECP, so a refusal here comes from the index being outside the
    // catalogue.
    for (int index : {-1, kTechniqueCount, 31, 32}) EXPECT_FALSE(techniqueAllowed(5, index)) << index;
    // The reverse case: index 0 is CV, open to models 1 to 18, so only the model, the largest
    // 16-bit value, can be the reason.
    EXPECT_FALSE(techniqueAllowed(65535, 0));
}

}  // namespace
}  // namespace halvex
