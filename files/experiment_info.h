#pragma once
// The experiment information of a data file (the working and reference electrodes, the electrode's
// area and the comment, ExperimentInfo in platform/chart/chart_content.h) as a chemist reads it in
// `halvex-run info` and the report, and its pieces as the catalogue dialog gives them.
//
// Threads: plain functions, any thread.

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/chart/chart_content.h"

namespace halvex::experimentinfo {

// The lines shown for the information, one per field given, in this order:
//   "Working Electrode: Pt"
//   "Reference Electrode: SCE  Hg/Hg2Cl2, sat KCl (+0.241 V)"
//   "Electrode Area: 0.0707 cm2"
//   "Comment: first line", and each further line of the comment indented by two blanks.
// Nothing for an empty information.
QStringList lines(const ExperimentInfo& info);

// A reference electrode's drop-down text split into its name and its potential, the signed number
// after its last comma ("Ag/AgCl,  sat KCl,  +0.197" -> "Ag/AgCl,  sat KCl", 0.197). A text without
// such a number is all name, with no potential.
struct Reference {
    QString name;
    std::optional<double> potential;  // V
};
Reference splitReference(const QString& text);
// The drop-down text of a reference: its name, then ",  " and the potential signed with 3 decimals.
QString referenceText(const QString& name, std::optional<double> potential);

// An electrode area as typed, in cm^2: blank for none; otherwise a number above 0 ("." decimals).
// Anything else sets `error` to a message naming the text and what it must be, and gives nothing.
std::optional<double> parseArea(const QString& text, QString* error);
// The area as the field shows it: the shortest text that reads back to the same number.
QString areaText(std::optional<double> area);

// The information of the catalogue dialog: electrode texts, reference drop-down text, area and
// comment.
ExperimentInfo fromChoices(const QString& workElectrode, const QString& referenceChoice,
                           std::optional<double> area, const QString& comment);

// The unit of a current density for the current unit of a chart ("uA" -> "uA/cm2").
QString densityUnit(const QString& currentUnit);

}  // namespace halvex::experimentinfo
