// Export of a five-million-point voltammogram (the most a run's sample ring holds). The pictures (EMF,
// SVG, PDF) hold the decimated line the screen draws, not every point: each must be written in under
// 1 s and come to under 20 MB. The tables hold every point and must be written at 100 MB/s or more.
// Counters: file_MB, the file written; peak_RSS_MB, the process's peak resident size after the runs.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <vector>

#include "app/chart_export.h"
#include "files/text_export.h"
#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace {

using namespace halvex;

constexpr qsizetype kPoints = 5'000'000;

// A cyclic voltammogram of 50 cycles between -0.5 V and 0.5 V with a peak-shaped current and a little
// noise, in one curve, so that it overlaps itself as long real ones do.
void fillVoltammogram(ChartSeries& series) {
    std::vector<double> xs(static_cast<std::size_t>(kPoints));
    std::vector<double> ys(static_cast<std::size_t>(kPoints));
    constexpr double kCycles = 50.0;
    for (qsizetype i = 0; i < kPoints; ++i) {
        const double phase = std::fmod(static_cast<double>(i) / kPoints * kCycles, 1.0);
        const double e = phase < 0.5 ? -0.5 + 2.0 * phase : 1.5 - 2.0 * phase;
        const double direction = phase < 0.5 ? 1.0 : -1.0;
        const double peak = std::exp(-std::pow((e - 0.05 * direction) / 0.08, 2));
        const double noise = 1e-8 * std::sin(static_cast<double>(i) * 0.7);
        xs[static_cast<std::size_t>(i)] = e;
        ys[static_cast<std::size_t>(i)] = direction * 1e-5 * peak + 2e-6 * e + noise;
    }
    series.setPoints(std::move(xs), std::move(ys));
}

struct Chart {
    QTemporaryDir dir;
    ChartContent content;
    ChartView view;
    Chart() {
        view.resize(1200, 800);
        content.setTextLines(ChartTextId::Title, {QStringLiteral("Cyclic voltammogram, 5,000,000 points")});
        content.setTextLines(ChartTextId::SubTitle,
                             {QStringLiteral("Experiment Type:CV"), QStringLiteral("Segments:100")});
        content.editAxis(ChartAxisId::Bottom, [](ChartAxis& a) { a.title = QStringLiteral("Potential(V)"); });
        content.editAxis(ChartAxisId::Left, [](ChartAxis& a) { a.title = QStringLiteral("Current(A)"); });
        fillVoltammogram(content.addSeries(QStringLiteral("1")));
        content.setAxisRange(ChartAxisId::Bottom, -0.6, 0.6);
        content.setAxisRange(ChartAxisId::Left, -2e-5, 2e-5);
        view.setContent(&content);
        view.setAfterDrawPlacement(true);
        view.redrawNow();
    }
};

// Made on first use and gone before the application object, as every widget must be.
std::unique_ptr<Chart> theChart;
Chart& chart() {
    if (!theChart) theChart = std::make_unique<Chart>();
    return *theChart;
}

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void Export(benchmark::State& state, chartexport::ExportType type) {
    Chart& c = chart();
    const QString path =
        c.dir.filePath(QStringLiteral("chart") + QString::fromLatin1(chartexport::typeInfo(type).extension));
    for (auto _ : state) {
        QString error;
        if (!chartexport::exportChart(c.view, type, path, &error))
            state.SkipWithError(error.toStdString().c_str());
    }
    const double bytes = static_cast<double>(QFileInfo(path).size());
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["peak_RSS_MB"] = peakRssMegabytes();
    // The tables' speed: bytes written a second.
    if (type == chartexport::ExportType::Text || type == chartexport::ExportType::Csv)
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK_CAPTURE(Export, Emf, chartexport::ExportType::Emf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Export, Wmf, chartexport::ExportType::Wmf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Export, Svg, chartexport::ExportType::Svg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Export, Pdf, chartexport::ExportType::Pdf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Export, Text, chartexport::ExportType::Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Export, Csv, chartexport::ExportType::Csv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theChart.reset();
    return 0;
}
