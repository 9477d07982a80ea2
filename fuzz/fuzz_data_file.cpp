// The data-file reader on any bytes: a damaged or hostile .asv is refused or read, never a crash. Its
// summary reader takes the same bytes as the whole reader does (refused alike), and gives the counts
// and extents of what the whole reader read.
#include <QBuffer>
#include <bit>
#include <vector>

#include "files/data_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/chart/chart_content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvex;
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ChartContent chart;
    QString error;
    const bool read = datafile::readChart(buffer, chart, &error);
    if (read) {
        // What was read must write back.
        QByteArray out;
        QBuffer again(&out);
        again.open(QIODevice::WriteOnly);
        datafile::writeChart(chart, again);
    }
    QBuffer summaryBuffer(&bytes);
    summaryBuffer.open(QIODevice::ReadOnly);
    ChartContent header;
    std::vector<datafile::SeriesSummary> series;
    if (datafile::readSummary(summaryBuffer, header, &series, &error) != read) __builtin_trap();
    if (!read) return 0;
    if (series.size() != static_cast<std::size_t>(chart.seriesCount())) __builtin_trap();
    if (!(header.experimentInfo() == chart.experimentInfo())) __builtin_trap();
    const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    for (int i = 0; i < chart.seriesCount(); ++i) {
        const ChartSeries& s = chart.series(i);
        const datafile::SeriesSummary& t = series[static_cast<std::size_t>(i)];
        if (t.points != static_cast<std::uint64_t>(s.count()) || !same(t.minX, s.minX()) ||
            !same(t.maxX, s.maxX()) || !same(t.minY, s.minY()) || !same(t.maxY, s.maxY()) ||
            header.series(i).count() != 0)
            __builtin_trap();
    }
    return 0;
}
