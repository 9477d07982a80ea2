// The parameter-summary readers and what follows from what they read, as halvex-run and LoadParams use
// them: the first byte picks the technique, the second the instrument model, the rest are summary
// lines (sweep, step, current-controlled and pulse techniques). Every summary is read, checked against the
// windows' ranges, and, when the checks pass, turned into the programme the instrument would be sent.
#include <memory>

#include "engine/option_model.h"
#include "fuzz/fuzz_support.h"
#include "instrument/tuqor.h"
#include "platform/usb/fake_transport.h"
#include "techniques/current_settings.h"
#include "techniques/pulse_settings.h"
#include "techniques/step_settings.h"
#include "techniques/sweep_settings.h"
#include "techniques/technique_registry.h"

namespace {

// Builds the component on the first call and hands the same one to every later input, so any field
// a run changes is still changed for the next one; the caller sets only model anew. The core
// application has to exist before the component, whose timers need it.
halvex::Tuqor& instrument() {
    static halvex::Tuqor* uqor = [] {
        halvex::fuzz::coreApplication();
        auto fake = std::make_shared<halvex::usb::FakeTransport>();
        fake->setPresent(true);
        auto* u = new halvex::Tuqor(fake);
        u->Timer2->stop();
        // No calibration file is loaded here, so the constants are set by hand. The range
        // resistors rise tenfold per index, from 1e2 at index 0 to 1e11 at index 9.
        u->vref = 2.5;
        u->codesPerMV = 838;
        u->rangeRes = {1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
        return u;
    }();
    return *uqor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex;
    // Both selector bytes are needed. An input of exactly two bytes goes on with no summary lines.
    if (size < 2) return 0;
    const int technique = data[0] % kTechniqueCount;
    static constexpr std::uint16_t kModels[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                10, 11, 12, 13, 14, 15, 16, 17, 18};
    // The remainder keeps any byte inside the 18 entries: 0 gives model 1, 17 gives model 18, and
    // 20 gives 20 % 18 = 2, which is model 3.
    const std::uint16_t model = kModels[data[1] % (sizeof kModels / sizeof kModels[0])];
    const std::vector<std::string> lines = fuzz::asLines(data + 2, size - 2);
    Tuqor& uqor = instrument();
    uqor.model = model;
    TOptionModel options;
    std::string error, problem;
    if (isSweepTechnique(technique)) {
        // The defaults come first because the reader is handed s already filled. The other
        // families follow the same order: defaults, creation, reading, check, request.
        SweepSettings s = sweepDefaults(technique, model);
        sweepCreation(technique, model, options, s);
        if (!readSweepSummary(technique, lines, s, nullptr, &error)) return 0;
        // The check works on the raw lines, not on s, and a reported problem ends the run before a
        // request is built.
        if (!sweepLinesRangeProblem(technique, model, lines).empty()) return 0;
        double scanRate = 0;
        sweepRunRequest(technique, s, options, uqor, model, &scanRate, &problem);
    } else if (isStepTechnique(technique)) {
        StepSettings s = stepDefaults(technique, model);
        stepCreation(technique, model, options, s);
        if (!readStepSummary(technique, lines, s, nullptr, &error)) return 0;
        if (!stepLinesRangeProblem(technique, model, lines).empty()) return 0;
        applyStepTimes(options, s);
        stepRunRequest(technique, s, options, uqor, model);
    } else if (isCurrentTechnique(technique)) {
        CurrentSettings s = currentDefaults(technique, model);
        currentCreation(technique, model, options, s);
        if (!readCurrentSummary(technique, lines, s, nullptr, &error)) return 0;
        // Unlike the other three families, this check takes the settings already read, so it has
        // to follow the reader.
        if (!currentSettingsProblem(technique, s, model).empty()) return 0;
        applyCurrentTimes(technique, options, s);
        currentRunRequest(technique, s, options, uqor, model, true, &problem);
    } else if (isPulseTechnique(technique)) {
        PulseSettings s = pulseDefaults(technique, model);
        pulseCreation(technique, model, options, s);
        if (!readPulseSummary(technique, lines, s, nullptr, &error)) return 0;
        if (!pulseLinesRangeProblem(technique, model, lines).empty()) return 0;
        double scanRate = 0;
        pulseRunRequest(technique, s, options, uqor, model, &scanRate, &problem);
    }
    return 0;
}
