/*
 * Checks one KEY:VALUE line typed by a person against what a technique's summary table says about
 * that key, and rewrites it the way the technique writes it. typedSummaryLineProblem drives the
 * work: it splits the line, asks summaryLineForm for the key's unit and value kind, cuts the value
 * into number and unit, and compares both. summaryLineForm finds the technique's family first and
 * then searches that family's table. Nothing is kept between calls, and a refusal comes back as
 * message text, so an empty string means the line was accepted.
 */
#include "techniques/summary_forms.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "techniques/current_settings.h"
#include "techniques/pulse_settings.h"
#include "techniques/step_settings.h"
#include "techniques/summary_lines.h"
#include "techniques/sweep_settings.h"

namespace halvex {

namespace {

// The index must lie in 0 to 31, since a wider shift of a 32-bit value is undefined.
constexpr std::uint32_t bit(int index) { return 1u << index; }

std::string trimmed(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

bool isInteger(const std::string& t) { return decimalInteger(t).has_value(); }

bool isNumber(const std::string& t) {
    if (t.empty()) return false;
    // The characters are checked before strtod because strtod alone would also accept leading
    // blanks, hex such as "0x10", "inf" and "nan".
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod must have used the whole text, which refuses "1-2" and "1e"; the finite check refuses
    // an overflow such as "1e999".
    return end == t.c_str() + t.size() && std::isfinite(v);
}

// The micro sign and the Greek mu are the "u" the program writes.
std::string plainMicro(std::string unit) {
    // Both signs take two bytes in UTF-8, hence substr(2): the micro sign followed by "V" becomes
    // "uV". A sign further inside the unit stays as it is.
    for (const char* micro : {"\xC2\xB5", "\xCE\xBC"})
        if (unit.rfind(micro, 0) == 0) unit = "u" + unit.substr(2);
    return unit;
}

// The value split into its number and its unit text: the unit is the trailing run of characters that
// cannot belong to a number (a letter other than an exponent's, "/", the micro sign).
void splitNumberAndUnit(const std::string& value, std::string& number, std::string& unit) {
    // Walks back from the end to the last digit, point or sign. "100 mV/s" gives "100" and "mV/s";
    // "1e5mV" gives "1e5" and "mV", because the 5 stops the walk before the exponent's letter is
    // reached. A text without digits, such as "abc", gives an empty number, which both number
    // checks refuse.
    std::size_t end = value.size();
    while (end > 0) {
        const unsigned char c = static_cast<unsigned char>(value[end - 1]);
        const bool numeric = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
        if (numeric) break;
        --end;
    }
    // An exponent's "e" belongs to the number only when digits follow it, which they do not here.
    number = trimmed(value.substr(0, end));
    unit = trimmed(value.substr(end));
}

// The leading "a " matters: typedSummaryLineProblem cuts those two characters off to build "is no
// whole number".
std::string kindText(SummaryValueKind kind) {
    return kind == SummaryValueKind::Integer ? "a whole number" : "a number";
}

}  // namespace

std::optional<SummaryLineForm> summaryLineForm(int technique, const std::string& key) {
    if (isCurrentTechnique(technique)) {
        for (const CurrentSummaryRow& row : currentSummaryTable()) {
            // The key must match to the letter, and the first row that also carries the
            // technique's bit decides the form.
            if (key != row.key || !(row.techniques & bit(technique))) continue;
            switch (row.field) {
                case CurrentField::InitialI:
                case CurrentField::FinalI:
                case CurrentField::MaxE:
                case CurrentField::MinE:
                    return SummaryLineForm{row.unit, SummaryValueKind::Number};
                case CurrentField::StopCondition:
                    return SummaryLineForm{row.unit, SummaryValueKind::StopCondition};
                case CurrentField::SampleInterval:
                    return SummaryLineForm{row.unit, SummaryValueKind::Integer,
                                           std::string(row.unit) == "ms" ? "us" : ""};
                default:
                    return SummaryLineForm{row.unit, SummaryValueKind::Integer};
            }
        }
        return std::nullopt;
    }
    if (isStepTechnique(technique)) {
        for (const StepSummaryRow& row : stepSummaryTable()) {
            if (key != row.key || !(row.techniques & bit(technique))) continue;
            return SummaryLineForm{row.unit, row.field == StepField::CurrentRange
                                                 ? SummaryValueKind::Text
                                                 : SummaryValueKind::Integer};
        }
        return std::nullopt;
    }
    if (isPulseTechnique(technique)) {
        for (const PulseSummaryRow& row : pulseSummaryTable()) {
            // A key the technique merely reads counts here too, unlike in the sweep family below,
            // which looks at the writers alone.
            if (key != row.key || !((row.writers | row.readers) & bit(technique))) continue;
            const SummaryValueKind kind =
                row.field == PulseField::CurrentRange ? SummaryValueKind::Text
                : row.field == PulseField::ScanRate || row.field == PulseField::Frequency
                    ? SummaryValueKind::Number
                    : SummaryValueKind::Integer;
            const bool time = row.field == PulseField::PulseT || row.field == PulseField::StepT;
            return SummaryLineForm{row.unit, kind, time ? "us" : ""};
        }
        return std::nullopt;
    }
    if (isSweepTechnique(technique)) {
        for (const SweepSummaryRow& row : sweepSummaryTable()) {
            // A key that sweeps read but do not write, such as "Potential", gets no form and is
            // refused when typed; so is "Step Potential" for a sweep that is not a staircase.
            if (key != row.key || !(row.writers & bit(technique))) continue;
            const SummaryValueKind kind = row.field == SweepField::CurrentRange ? SummaryValueKind::Text
                                          : row.field == SweepField::ScanRate   ? SummaryValueKind::Number
                                                                                : SummaryValueKind::Integer;
            return SummaryLineForm{row.unit, kind};
        }
    }
    return std::nullopt;
}

std::string typedSummaryLineProblem(int technique, const std::string& line, std::string* normalized) {
    // The key is not trimmed, so a blank before the colon makes it unknown, while blanks around
    // the value are dropped below.
    const std::optional<SummaryLine> split = splitSummaryLine(line);
    if (!split) return "\"" + line + "\" is no KEY:VALUE line";
    const std::string& key = split->key;
    const std::optional<SummaryLineForm> form = summaryLineForm(technique, key);
    if (!form) return "\"" + key + "\" is no parameter of this technique";
    const std::string value = trimmed(split->value);
    const std::string unitShown = form->unit.empty() ? std::string("no unit (a count)") : form->unit;
    // Text leaves before the number and unit are split, since that split would cut a label's
    // trailing letters off as a unit.
    if (form->kind == SummaryValueKind::Text) {
        if (normalized) *normalized = key + ":" + value;
        return {};
    }
    std::string body = value;
    std::string comparison;
    if (form->kind == SummaryValueKind::StopCondition) {
        if (body.size() >= 2 && body[0] == 'E' && (body[1] == '>' || body[1] == '<')) {
            comparison = body.substr(0, 2);
            body = body.substr(2);
        } else {
            return key + ": \"" + split->value +
                   "\" is refused; it takes E> or E< and a number of mV, as in \"" + key + ": E>500mV\"";
        }
    }
    std::string number, unit;
    splitNumberAndUnit(body, number, unit);
    const SummaryValueKind kind =
        form->kind == SummaryValueKind::StopCondition ? SummaryValueKind::Number : form->kind;
    const bool numberOk = kind == SummaryValueKind::Integer ? isInteger(number) : isNumber(number);
    const std::string given = plainMicro(unit);
    // The test for an empty trueUnit is needed: without it a missing unit would equal the missing
    // trueUnit, and "Upper Potential:500" would pass although its form asks for "mV".
    const bool unitOk = given == form->unit || (!form->trueUnit.empty() && given == form->trueUnit);
    if (!numberOk || !unitOk) {
        std::string what = !numberOk      ? "is no " + kindText(kind).substr(2)
                           : unit.empty() ? "has no unit"
                                          : "has the unit " + unit;
        if (!numberOk && !number.empty() && kind == SummaryValueKind::Integer && isNumber(number))
            what = "is no whole number";
        const std::string example =
            std::string(kind == SummaryValueKind::Integer ? "100" : "1.5") + form->unit;
        const std::string units =
            form->trueUnit.empty() ? unitShown : form->trueUnit + " (written " + form->unit + ")";
        // For "Scan Rate:100" this reads: Scan Rate: "100" has no unit; it takes a number of mV/s,
        // as in "Scan Rate:1.5mV/s".
        return key + ": \"" + split->value + "\" " + what + "; it takes " + kindText(kind) +
               (form->unit.empty() ? " with no unit (a count)" : " of " + units) + ", as in \"" + key + ":" +
               (form->kind == SummaryValueKind::StopCondition ? " E>" : "") + example + "\"";
    }
    // The number is carried over unscaled under the key's own unit, so a sample interval typed as
    // 100us is written as 100ms, which is how the line spells microseconds. On a refusal
    // normalized keeps its old content.
    if (normalized)
        *normalized = key + ":" + (form->kind == SummaryValueKind::StopCondition ? " " + comparison : "") +
                      number + form->unit;
    return {};
}

}  // namespace halvex
