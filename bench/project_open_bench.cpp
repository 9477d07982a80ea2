// Opening a project of 1,000, 10,000 and 100,000 tabs in the main window, as File -> Open does: the
// project file read, the tab list, the strip's window around the first tab and that tab's data file.
// The time must grow with the number of tabs, not with its square (a tab bar filled tab by tab lays
// all its tabs out again after each one: 20,000 tabs took minutes).
//
// Run: project_open_bench [--benchmark_...]. The window is on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/main_window.h"
#include "app/project_commands.h"
#include "files/data_file.h"
#include "platform/chart/chart_content.h"
#include "platform/services/messages.h"
#include "platform/usb/fake_transport.h"

namespace {

using namespace halvex;

void BM_OpenProject(benchmark::State& state) {
    const int tabs = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    ChartContent chart;
    chart.addSeries(QStringLiteral("c0")).setPoints({0.1, 0.2, 0.3}, {1e-6, 2e-6, -3e-6});
    chart.setTextLines(ChartTextId::SubTitle,
                       {QStringLiteral("Time:1/2/24 10:11:12"), QStringLiteral("Experiment Type:CV")});
    datafile::saveChart(chart, folder + QStringLiteral("t0.asv"));
    {
        QFile file(folder + QStringLiteral("big.prj"));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the project file");
            return;
        }
        QByteArray text = "EXPTYPE:\r\n0\r\n";
        for (int i = 0; i < tabs; ++i) text += "t" + QByteArray::number(i) + ".asv\r\n";
        file.write(text);
    }
    ScopedRecordingServices services;
    MainformOptions options;
    options.programFolder = folder.toStdString();
    options.userFolder = (folder + QStringLiteral("user/")).toStdString();
    options.transport = std::make_shared<usb::FakeTransport>();
    options.aboutTimeoutMs = 0;
    options.wait = [](int) {};
    TMainform window(std::move(options));
    window.show();
    for (auto _ : state) {
        window.projects().openProject(folder + QStringLiteral("big.prj"));
        benchmark::DoNotOptimize(window.projects().tabCount());
    }
    state.SetComplexityN(tabs);
}
BENCHMARK(BM_OpenProject)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
