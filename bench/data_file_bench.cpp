// Saving and loading a data file of five million points (a day-long run at the sample ring's size)
// against a plain copy of a file of the same size on the same disk, and the memory a load needs beyond
// the points themselves.
//
// Run: data_file_bench [--benchmark_filter=...]; the files go to $TMPDIR (default /tmp). After the
// benchmarks the program prints the load's peak memory as a multiple of the points' own bytes.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "platform/chart/chart_content.h"

namespace {

using halvex::ChartContent;
namespace datafile = halvex::datafile;

constexpr std::size_t kPoints = 5'000'000;
constexpr double kPointBytes = static_cast<double>(kPoints) * 2 * sizeof(double);

QTemporaryDir& folder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/halvex-data-file-bench-XXXXXX"));
    return dir;
}
QString pathOf(const char* name) { return folder().filePath(QString::fromLatin1(name)); }

// A cyclic voltammogram's shape: potential up and down, a current that is never a round number.
std::unique_ptr<ChartContent> makeChart() {
    auto chart = std::make_unique<ChartContent>();
    chart->setTextLines(halvex::ChartTextId::SubTitle,
                        {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV"),
                         QStringLiteral("Scan Rate:100mV/s")});
    std::vector<double> xs(kPoints), ys(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
        const double phase = static_cast<double>(i % 20000) / 20000.0;
        xs[i] = phase < 0.5 ? -0.5 + 2 * phase : 1.5 - 2 * phase;
        ys[i] = 1e-6 * std::sin(static_cast<double>(i) * 1e-3) + 1e-9 * static_cast<double>(i % 97);
    }
    chart->addSeries(QStringLiteral("run-1")).setPoints(std::move(xs), std::move(ys));
    return chart;
}

const QString& sourceFile() {
    static const QString path = [] {
        const auto chart = makeChart();
        const QString p = pathOf("source.asv");
        if (!datafile::saveChart(*chart, p)) std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        return p;
    }();
    return path;
}

// The reference: what any program that copies a file does, a read and a write of 1 MiB at a time into a
// new file; `synced`, made safe against a power cut as a save is (data on the disk before it counts).
void copyFile(benchmark::State& state, bool synced) {
    const QByteArray from = QFile::encodeName(sourceFile());
    const QByteArray to = QFile::encodeName(pathOf("copy.bin"));
    std::vector<char> buffer(1 << 20);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const int in = ::open(from.constData(), O_RDONLY);
        const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n;
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
            if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) state.SkipWithError("write failed");
            bytes += n;
        }
        if (synced) ::fsync(out);
        ::close(in);
        ::close(out);
    }
    state.SetBytesProcessed(bytes);
}

void BM_PlainFileCopy(benchmark::State& state) { copyFile(state, false); }
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileCopySynced(benchmark::State& state) { copyFile(state, true); }
BENCHMARK(BM_PlainFileCopySynced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveDataFile(benchmark::State& state) {
    const auto chart = makeChart();
    const QString path = pathOf("saved.asv");
    const qint64 size = QFile(sourceFile()).size();
    for (auto _ : state) {
        if (!datafile::saveChart(*chart, path)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_SaveDataFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadDataFile(benchmark::State& state) {
    const QString path = sourceFile();
    const qint64 size = QFile(path).size();
    for (auto _ : state) {
        ChartContent chart;
        if (!datafile::loadChart(path, chart)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(chart.series(0).xValues().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory from /proc (kB): the current size and the peak since the last reset.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

void reportLoadMemory() {
    const QString path = sourceFile();
    // Resets the peak to the present size (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS:");
    const long peakBefore = statusKb("VmHWM:");
    long peak = 0;
    {
        ChartContent chart;
        if (!datafile::loadChart(path, chart)) std::fprintf(stderr, "load failed\n");
        peak = statusKb("VmHWM:");
    }
    if (peakBefore > before + 1024) {
        std::printf("load peak memory: the peak could not be reset; measured against the earlier peak\n");
    }
    const double grown = static_cast<double>(peak - before) * 1024.0;
    std::printf("load peak memory: %.1f MB above the resident size before the load, points %.1f MB: %.3f x\n",
                grown / 1e6, kPointBytes / 1e6, grown / kPointBytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (!folder().isValid()) return 2;
    // Before the benchmarks, so that no earlier allocation of theirs hides the load's own peak.
    sourceFile();
    reportLoadMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
