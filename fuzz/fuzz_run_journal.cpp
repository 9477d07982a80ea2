// The run journal on any bytes, as a recovery after a crash reads it: refused, or read to its last
// whole record and rebuilt into the chart it names.
#include "engine/run_journal.h"
#include "fuzz/fuzz_support.h"
#include "platform/chart/chart_content.h"
#include "techniques/run_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex;
    const std::optional<JournalContents> journal =
        readJournal(QString::fromStdString(fuzz::asFile(data, size, ".hjournal")));
    if (!journal) return 0;
    ChartContent chart;
    recoveredChart(*journal, chart);
    return 0;
}
