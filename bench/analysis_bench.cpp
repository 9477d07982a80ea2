// Smoothing (level 10) and the automatic peak search on a curve of 1,000,000 points, beside SciPy doing
// the same work on the same points: uniform_filter1d over 21 points against smoothSeries, and
// savgol_filter (21 points, quadratic) + find_peaks against findpeakCV.
//
// The curve: 1,000 points per volt over 1,000 V of potential, so that the search's own smoothing level
// (points in 10 mV) is 10 as well and both sides smooth over 21 points; 20 Gaussian peaks of 5, one
// every 50 V, on a sloping background with seeded noise of 1e-5. SciPy's find_peaks takes the peaks
// above 3 (with `prominence` instead it spends seconds on the noise's own little maxima).
//
// Run: analysis_bench [--benchmark_filter=...]. After the benchmarks the program writes the curve to
// $TMPDIR and times SciPy on it with the system's python3 (median of 5); without python3, NumPy or SciPy it
// says so in a line and skips the comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/curve_processing.h"
#include "analysis/peaks.h"

namespace {

namespace analysis = halvex::analysis;

constexpr std::size_t kPoints = 1'000'000;

struct Curve {
    std::vector<double> x, y;
};

const Curve& curve() {
    static const Curve c = [] {
        Curve out;
        out.x.resize(kPoints);
        out.y.resize(kPoints);
        std::mt19937_64 random(20);
        std::normal_distribution<double> noise(0.0, 1e-5);
        for (std::size_t i = 0; i < kPoints; ++i) {
            const double e = 0.001 * static_cast<double>(i);  // V
            const double nearest = 25.0 + 50.0 * std::floor(e / 50.0);
            out.x[i] = e;
            out.y[i] = 1.0 + 1e-3 * e + 5.0 * std::exp(-std::pow((e - nearest) / 0.05, 2)) + noise(random);
        }
        return out;
    }();
    return c;
}

void BM_SmoothLevel10(benchmark::State& state) {
    const Curve& c = curve();
    std::vector<double> out(kPoints);
    for (auto _ : state) {
        analysis::smoothInto(c.y, 10, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_SmoothLevel10)->Unit(benchmark::kMillisecond);

void BM_AutoFindPeak(benchmark::State& state) {
    const Curve& c = curve();
    const bool pulse = state.range(0) != 0;
    std::size_t found = 0;
    for (auto _ : state) {
        analysis::PeakTable table;
        const analysis::SearchResult r = analysis::findpeakCV({c.x, c.y}, 0, 1, pulse, table);
        found = r.lines.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["peaks"] = static_cast<double>(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_AutoFindPeak)->ArgName("pulse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Our own times for the comparison lines: the median of five runs, as the SciPy side is timed.
template <typename F>
double medianMs(F&& f) {
    std::vector<double> ms;
    for (int k = 0; k < 5; ++k) {
        const auto start = std::chrono::steady_clock::now();
        f();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[2];
}

const char* kScipy = R"(
import sys, time
try:
    import numpy as np
    from scipy.ndimage import uniform_filter1d
    from scipy.signal import savgol_filter, find_peaks
except ImportError as e:
    print("skip", e); sys.exit(0)
y = np.fromfile(sys.argv[1], dtype=np.float64)
def median(f):
    t = []
    for _ in range(5):
        s = time.perf_counter(); f(); t.append(time.perf_counter() - s)
    return sorted(t)[2] * 1e3
smooth = median(lambda: uniform_filter1d(y, 21, mode="nearest"))
search = median(lambda: find_peaks(savgol_filter(y, 21, 2), height=3.0))
print("ok %.3f %.3f %d" % (smooth, search, len(find_peaks(savgol_filter(y, 21, 2), height=3.0)[0])))
)";

void compareWithScipy() {
    const Curve& c = curve();
    std::vector<double> out(kPoints);
    const double smooth = medianMs([&] { analysis::smoothInto(c.y, 10, out); });
    std::size_t found = 0;
    const double search = medianMs([&] {
        analysis::PeakTable table;
        found = analysis::findpeakCV({c.x, c.y}, 0, 1, false, table).lines.size();
    });

    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string data = (dir / "halvex-analysis-bench.f64").string();
    const std::string script = (dir / "halvex-analysis-bench.py").string();
    {
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.y.data()),
                   static_cast<std::streamsize>(kPoints * sizeof(double)));
        std::ofstream(script) << kScipy;
    }
    std::printf("\n1,000,000 points, median of 5 (ms):\n");
    std::printf("  smoothSeries level 10         %8.3f   findpeakCV (sweep) %8.3f  (%zu peaks)\n", smooth,
                search, found);
    // Debian's python3-scipy belongs to the system's interpreter, which another python3 on the PATH
    // may hide.
    char line[256] = {};
    bool read = false;
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string command = std::string(python) + " " + script + " " + data + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        read = pipe && std::fgets(line, sizeof line, pipe);
        if (pipe) pclose(pipe);
        if (read && std::string(line).rfind("ok ", 0) == 0) break;
    }
    std::remove(data.c_str());
    std::remove(script.c_str());
    double scipySmooth = 0, scipySearch = 0;
    int scipyFound = 0;
    if (!read || std::sscanf(line, "ok %lf %lf %d", &scipySmooth, &scipySearch, &scipyFound) != 3) {
        std::printf("  SciPy comparison skipped: python3 with NumPy and SciPy is not available (%s)\n",
                    read ? line : "no python3");
        return;
    }
    std::printf("  uniform_filter1d 21 points    %8.3f   savgol_filter + find_peaks %8.3f  (%d peaks)\n",
                scipySmooth, scipySearch, scipyFound);
    std::printf("  ratio SciPy / ours            %8.2f   %8.2f\n", scipySmooth / smooth,
                scipySearch / search);
}

}  // namespace

int main(int argc, char** argv) {
    curve();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareWithScipy();
    return 0;
}
