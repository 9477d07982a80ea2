// The main chart at 1200 x 800 under a 50-cycle voltammogram of 10,000, 1,000,000 and 5,000,000 points
// (five million: the most a run's sample ring holds): moving the reading cursor, zooming, panning and a
// redraw of an unchanged chart. Zoom and pan at five million points must stay under 10 ms and within
// twice their time at ten thousand: the chart has to feel the same at the end of a day-long run as at
// its start. The same zoom and pan under a chronoamperogram (time on x, the current decaying after a
// step, every point in its own place along the axis), whose picture is at most a few points per pixel
// column however long the run: its cost must stay within twice its time at ten thousand points.
//
// Run: chart_interaction_bench [--with_50m] [--benchmark_...]. With --with_50m the cases are also run
// at 50,000,000 points (about 2 GB of memory), where zoom and pan must stay within three times their
// time at ten thousand; the one-pass smoke run of the tests leaves it out.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace {

using namespace halvex;

// A cyclic voltammogram: the potential goes back and forth between -0.5 V and 0.5 V, 50 cycles, with
// a peak-shaped current and a little noise, so that the curve overlaps itself as real ones do.
void fillVoltammogram(ChartSeries& series, qsizetype points) {
    std::vector<double> xs(static_cast<std::size_t>(points));
    std::vector<double> ys(static_cast<std::size_t>(points));
    constexpr double kCycles = 50.0;
    for (qsizetype i = 0; i < points; ++i) {
        const double phase = std::fmod(static_cast<double>(i) / static_cast<double>(points) * kCycles, 1.0);
        const double e = phase < 0.5 ? -0.5 + 2.0 * phase : 1.5 - 2.0 * phase;
        const double direction = phase < 0.5 ? 1.0 : -1.0;
        const double peak = std::exp(-std::pow((e - 0.05 * direction) / 0.08, 2));
        const double noise = 1e-8 * std::sin(static_cast<double>(i) * 0.7);
        xs[static_cast<std::size_t>(i)] = e;
        ys[static_cast<std::size_t>(i)] = direction * 1e-5 * peak + 2e-6 * e + noise;
    }
    series.setPoints(std::move(xs), std::move(ys));
}

// A chronoamperogram of 100 s: a Cottrell decay after the step (i ~ 1/sqrt(t)) on a small background,
// with the same little noise.
void fillChronoamperogram(ChartSeries& series, qsizetype points) {
    std::vector<double> xs(static_cast<std::size_t>(points));
    std::vector<double> ys(static_cast<std::size_t>(points));
    for (qsizetype i = 0; i < points; ++i) {
        const double t = 100.0 * static_cast<double>(i + 1) / static_cast<double>(points);
        xs[static_cast<std::size_t>(i)] = t;
        ys[static_cast<std::size_t>(i)] =
            2e-6 / std::sqrt(t) + 1e-7 + 1e-8 * std::sin(static_cast<double>(i) * 0.7);
    }
    series.setPoints(std::move(xs), std::move(ys));
}

enum class Curve { Voltammogram, Chronoamperogram };

struct Chart {
    Curve kind;
    qsizetype points;
    ChartContent content;
    ChartView view;
    Chart(Curve k, qsizetype n) : kind(k), points(n) {
        view.resize(1200, 800);
        ChartSeries& series = content.addSeries(QStringLiteral("1"));
        if (kind == Curve::Voltammogram)
            fillVoltammogram(series, n);
        else
            fillChronoamperogram(series, n);
        showAll();
        view.setContent(&content);
        view.show();
        view.redrawNow();
    }
    void showAll() {
        if (kind == Curve::Voltammogram) {
            content.setAxisRange(ChartAxisId::Bottom, -0.6, 0.6);
            content.setAxisRange(ChartAxisId::Left, -2e-5, 2e-5);
        } else {
            content.setAxisRange(ChartAxisId::Bottom, 0.0, 100.0);
            content.setAxisRange(ChartAxisId::Left, 0.0, 2.5e-6);
        }
    }
};

// One chart at a time, made on first use at its size, and gone before the application object as
// every widget must be.
std::unique_ptr<Chart> theChart;
Chart& chart(qsizetype points, Curve kind = Curve::Voltammogram) {
    if (!theChart || theChart->points != points || theChart->kind != kind) {
        theChart.reset();
        theChart = std::make_unique<Chart>(kind, points);
    }
    return *theChart;
}

// The overlay of cursors and markers alone, as a key press redraws it.
class CursorOverlay final : public QCPLayerable {
public:
    CursorOverlay(QCustomPlot* plot, ChartView& view)
        : QCPLayerable(plot, QStringLiteral("markers")), view_(view) {}
    qsizetype index = 0;

protected:
    void applyDefaultAntialiasingHint(QCPPainter*) const override {}
    void draw(QCPPainter* painter) override {
        const ChartSeries& s = view_.content()->series(0);
        const QPointF p = view_.seriesValueToPixel(0, QPointF(s.x(index), s.y(index)));
        painter->setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter->drawLine(QPointF(p.x(), view_.plotArea().top()), QPointF(p.x(), view_.plotArea().bottom()));
        painter->drawEllipse(p, 4, 4);
    }

private:
    ChartView& view_;
};

void CursorMove(benchmark::State& state) {
    Chart& c = chart(state.range(0));
    auto* overlay = new CursorOverlay(c.view.plot(), c.view);
    for (auto _ : state) {
        overlay->index = (overlay->index + 1) % c.points;
        c.view.markerLayer()->replot();
        // The widget paints the layer buffers now, not at the next event loop pass.
        c.view.plot()->repaint();
    }
    delete overlay;
}

// In to the peaks and out to the whole curve again, alternately: each redraw at a new range.
void Zoom(benchmark::State& state) {
    Chart& c = chart(state.range(0));
    bool in = false;
    for (auto _ : state) {
        in = !in;
        c.content.setAxisRange(ChartAxisId::Bottom, in ? -0.1 : -0.6, in ? 0.2 : 0.6);
        c.content.setAxisRange(ChartAxisId::Left, in ? -1e-5 : -2e-5, in ? 1e-5 : 2e-5);
        c.view.redrawNow();
    }
    c.showAll();
    c.view.redrawNow();
}

// Dragging the zoomed-in view along the potential axis, a few pixels a step, and back.
void Pan(benchmark::State& state) {
    Chart& c = chart(state.range(0));
    c.content.setAxisRange(ChartAxisId::Left, -1e-5, 1e-5);
    int step = 0;
    for (auto _ : state) {
        const int at = step < 100 ? step : 200 - step;
        step = (step + 1) % 200;
        const double from = -0.4 + 0.003 * at;
        c.content.setAxisRange(ChartAxisId::Bottom, from, from + 0.3);
        c.view.redrawNow();
    }
    c.showAll();
    c.view.redrawNow();
}

// The chronoamperogram: in to the first seconds of the decay and out to the whole run, alternately.
void CaZoom(benchmark::State& state) {
    Chart& c = chart(state.range(0), Curve::Chronoamperogram);
    bool in = false;
    for (auto _ : state) {
        in = !in;
        c.content.setAxisRange(ChartAxisId::Bottom, in ? 2.0 : 0.0, in ? 27.0 : 100.0);
        c.content.setAxisRange(ChartAxisId::Left, in ? 2e-7 : 0.0, in ? 1.5e-6 : 2.5e-6);
        c.view.redrawNow();
    }
    c.showAll();
    c.view.redrawNow();
}

// Dragging a 25-second window along the time axis, a few pixels a step, and back.
void CaPan(benchmark::State& state) {
    Chart& c = chart(state.range(0), Curve::Chronoamperogram);
    c.content.setAxisRange(ChartAxisId::Left, 0.0, 1.5e-6);
    int step = 0;
    for (auto _ : state) {
        const int at = step < 100 ? step : 200 - step;
        step = (step + 1) % 200;
        const double from = 1.0 + 0.25 * at;
        c.content.setAxisRange(ChartAxisId::Bottom, from, from + 25.0);
        c.view.redrawNow();
    }
    c.showAll();
    c.view.redrawNow();
}

// Everything redrawn with nothing changed (a window laid over the chart and taken away).
void FullRedraw(benchmark::State& state) {
    Chart& c = chart(state.range(0));
    c.showAll();
    c.view.redrawNow();
    for (auto _ : state) c.view.plot()->replot(QCustomPlot::rpImmediateRefresh);
}

void registerAll(bool with50m) {
    std::vector<std::int64_t> sizes{10'000, 1'000'000, 5'000'000};
    if (with50m) sizes.push_back(50'000'000);
    // Size by size, so that each chart is made once.
    for (const std::int64_t n : sizes) {
        benchmark::RegisterBenchmark("CursorMove", CursorMove)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Zoom", Zoom)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Pan", Pan)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("FullRedraw", FullRedraw)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (const std::int64_t n : sizes) {
        benchmark::RegisterBenchmark("CaZoom", CaZoom)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("CaPan", CaPan)->Arg(n)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bool with50m = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--with_50m") == 0)
            with50m = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    QApplication app(argc, argv);
    registerAll(with50m);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theChart.reset();
    return 0;
}
