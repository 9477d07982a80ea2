#pragma once
// Recovery of a run from its journal (engine/run_journal.h): the stores read back are rebuilt into
// curves by the same acquisition the run recorded with, put into the chart the run had laid out, and
// saved as an ordinary data file whose foot says it was recovered and when the run stopped.
//
// Also the one way the headless runner and the recovery put rebuilt curves into a chart.

#include <QString>
#include <vector>

#include "engine/acquisition.h"

namespace halvex {

class ChartContent;
struct JournalContents;

// The rebuilt curves into the chart's series; series left without points are removed, except on the
// eight-channel models, whose series stand for their channels.
void putCurves(ChartContent& chart, const std::vector<Curve>& curves, bool keepEmptySeries = false);
// The same for curves the caller gives up: each one's memory goes back as soon as its series holds its
// points, so that a long run's curves and series (16 bytes a point each) are never all held at once.
void putCurves(ChartContent& chart, std::vector<Curve>&& curves, bool keepEmptySeries = false);

struct Recovery {
    bool ok = false;
    QString message;  // what was recovered, or why nothing was
    QString file;     // the data file written
    int points = 0, curves = 0;
};

// The journal's run as a chart: its laid-out chart with the rebuilt curves and the recovery's foot line.
bool recoveredChart(const JournalContents& journal, ChartContent& chart, QString* error = nullptr);

// Reads the journal at `journalPath` and writes its run to `dataFile`; on success the journal is
// removed. `dataFile` is never overwritten: an existing file is refused. The caller holds the journal's
// JournalClaim (engine/run_journal.h) from before it reads it until this returns.
Recovery recoverJournal(const QString& journalPath, const QString& dataFile);

// A free name for the recovered data file of a journal in `folder`: recovered-<start time>.asv, with
// -2, -3 ... when taken.
QString recoveredFileName(const QString& folder, const JournalContents& journal);

}  // namespace halvex
