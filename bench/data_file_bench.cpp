// Saving and loading a data file of five million points (a day-long run at the sample ring's size)
// against a plain copy of a file of the same size on the same disk, against numpy loading the same two
// arrays from .npy files (np.load, as a user's analysis script reads them), and the memory a load
// needs beyond the points themselves. Targets: a load at least as fast as np.load, with a peak of at
// most 1.05 times the points' bytes; a save (with its sync) at parity with a synced copy.
//
// Run: data_file_bench [--benchmark_filter=...]; the files go to $TMPDIR (default /tmp). Before the
// benchmarks the program prints the load's peak memory as a multiple of the points' own bytes. The
// numpy case needs python3 with numpy (Debian: python3-numpy); without it the case says so and is
// skipped. BM_PythonRead times the halvex Python module's read of the same points beside it (a build
// with the module).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The series' arrays as numpy's own .npy files (format 1.0: little-endian float64, one dimension).
bool writeNpy(const QString& path, const halvex::BulkValues& values) {
    QByteArray header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                        QByteArray::number(static_cast<qulonglong>(values.size())) + ",), }";
    // Magic (6), version (2) and length (2) before it; the whole header padded to 64 bytes with spaces
    // and ended by a newline.
    while ((10 + header.size() + 1) % 64 != 0) header.append(' ');
    header.append('\n');
    QByteArray head("\x93NUMPY\x01\x00", 8);
    head.append(static_cast<char>(header.size() & 0xFF));
    head.append(static_cast<char>(header.size() >> 8));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const auto bytes = static_cast<qint64>(values.size() * sizeof(double));
    return file.write(head + header) == head.size() + header.size() &&
           file.write(reinterpret_cast<const char*>(values.data()), bytes) == bytes;
}

// A python3 with numpy: the one on the path, else the system's.
const char* numpyPython() {
    static const char* found = []() -> const char* {
        for (const char* python : {"python3", "/usr/bin/python3"}) {
            const std::string probe = std::string(python) + " -c 'import numpy' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) return python;
        }
        return nullptr;
    }();
    return found;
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
            if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n)
                state.SkipWithError("write failed");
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

// np.load of the same two arrays, timed by Python itself around the loads alone (after one load to
// warm it up), one Python a benchmark iteration: the interpreter's start is not counted.
void BM_NumpyLoad(benchmark::State& state) {
    const char* python = numpyPython();
    if (!python) {
        state.SkipWithError("python3 with numpy is not installed (Debian: python3-numpy): no comparison");
        return;
    }
    static const bool written = [] {
        const auto chart = makeChart();
        return writeNpy(pathOf("x.npy"), chart->series(0).xValues()) &&
               writeNpy(pathOf("y.npy"), chart->series(0).yValues());
    }();
    if (!written) {
        state.SkipWithError("cannot write the .npy files");
        return;
    }
    const std::string command = std::string(python) +
                                " -c 'import sys, time, numpy as np\n"
                                "x, y = np.load(sys.argv[1]), np.load(sys.argv[2])\n"
                                "del x, y\n"
                                "t = time.perf_counter()\n"
                                "x, y = np.load(sys.argv[1]), np.load(sys.argv[2])\n"
                                "print(time.perf_counter() - t, float(x[-1] + y[-1]))' " +
                                QFile::encodeName(pathOf("x.npy")).toStdString() + " " +
                                QFile::encodeName(pathOf("y.npy")).toStdString();
    for (auto _ : state) {
        FILE* out = ::popen(command.c_str(), "r");
        double seconds = -1, last = 0;
        if (!out || std::fscanf(out, "%lf %lf", &seconds, &last) != 2 || seconds < 0) {
            if (out) ::pclose(out);
            state.SkipWithError("python failed");
            return;
        }
        ::pclose(out);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kPointBytes));
}
BENCHMARK(BM_NumpyLoad)->Unit(benchmark::kMillisecond)->UseManualTime();

// halvex.read of the data file from Python, timed as np.load is above, by the same Python: the file's
// two arrays as numpy arrays. Target: within 1.2 times np.load.
void BM_PythonRead(benchmark::State& state) {
#ifdef HALVEX_PYTHON_PACKAGE
    const std::string command = std::string("PYTHONPATH=" HALVEX_PYTHON_PACKAGE " /usr/bin/python3") +
                                " -c 'import sys, time, halvex\n"
                                "d = halvex.read(sys.argv[1])\n"
                                "del d\n"
                                "t = time.perf_counter()\n"
                                "c = halvex.read(sys.argv[1]).curves[0]\n"
                                "x, y = c.x, c.y\n"
                                "print(time.perf_counter() - t, float(x[-1] + y[-1]))' " +
                                QFile::encodeName(sourceFile()).toStdString();
    for (auto _ : state) {
        FILE* out = ::popen(command.c_str(), "r");
        double seconds = -1, last = 0;
        if (!out || std::fscanf(out, "%lf %lf", &seconds, &last) != 2 || seconds < 0) {
            if (out) ::pclose(out);
            state.SkipWithError("python failed");
            return;
        }
        ::pclose(out);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kPointBytes));
#else
    state.SkipWithError("built without the Python module (HALVEX_PYTHON)");
#endif
}
BENCHMARK(BM_PythonRead)->Unit(benchmark::kMillisecond)->UseManualTime();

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
