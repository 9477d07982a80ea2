// The data-file reader on any bytes: a damaged or hostile .asv is refused or read, never a crash.
#include <QBuffer>

#include "files/data_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/chart/chart_content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    halvex::ChartContent chart;
    QString error;
    if (halvex::datafile::readChart(buffer, chart, &error)) {
        // What was read must write back.
        QByteArray out;
        QBuffer again(&out);
        again.open(QIODevice::WriteOnly);
        halvex::datafile::writeChart(chart, again);
    }
    return 0;
}
