// The main chart under a five-million-point voltammogram (the most a run's sample ring holds): moving
// the reading cursor, zooming and a full redraw must each stay under 30 ms to keep the chart responsive.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/chart/chart_content.h"
#include "platform/chart/chart_view.h"

namespace {

using namespace halvex;

constexpr qsizetype kPoints = 5'000'000;

// A cyclic voltammogram: the potential goes back and forth between -0.5 V and 0.5 V, 50 cycles, with
// a peak-shaped current and a little noise, so that the curve overlaps itself as real ones do.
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
    ChartContent content;
    ChartView view;
    Chart() {
        view.resize(1200, 800);
        ChartSeries& series = content.addSeries(QStringLiteral("1"));
        fillVoltammogram(series);
        content.setAxisRange(ChartAxisId::Bottom, -0.6, 0.6);
        content.setAxisRange(ChartAxisId::Left, -2e-5, 2e-5);
        view.setContent(&content);
        view.show();
        view.redrawNow();
    }
};

// Made on first use and gone before the application object, as every widget must be.
std::unique_ptr<Chart> theChart;
Chart& chart() {
    if (!theChart) theChart = std::make_unique<Chart>();
    return *theChart;
}

// The overlay of cursors and markers alone, as a key press redraws it.
class CursorOverlay final : public QCPLayerable {
public:
    CursorOverlay(QCustomPlot* plot, ChartView& view) : QCPLayerable(plot, QStringLiteral("markers")), view_(view) {}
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
    Chart& c = chart();
    auto* overlay = new CursorOverlay(c.view.plot(), c.view);
    for (auto _ : state) {
        overlay->index = (overlay->index + 1) % kPoints;
        c.view.markerLayer()->replot();
        // The widget paints the layer buffers now, not at the next event loop pass.
        c.view.plot()->repaint();
    }
    delete overlay;
}
BENCHMARK(CursorMove)->Unit(benchmark::kMillisecond);

void Zoom(benchmark::State& state) {
    Chart& c = chart();
    bool in = false;
    for (auto _ : state) {
        in = !in;
        c.content.setAxisRange(ChartAxisId::Bottom, in ? -0.1 : -0.6, in ? 0.2 : 0.6);
        c.content.setAxisRange(ChartAxisId::Left, in ? -1e-5 : -2e-5, in ? 1e-5 : 2e-5);
        c.view.redrawNow();
    }
}
BENCHMARK(Zoom)->Unit(benchmark::kMillisecond);

void FullRedraw(benchmark::State& state) {
    Chart& c = chart();
    c.content.setAxisRange(ChartAxisId::Bottom, -0.6, 0.6);
    c.content.setAxisRange(ChartAxisId::Left, -2e-5, 2e-5);
    c.view.redrawNow();
    for (auto _ : state) c.view.plot()->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(FullRedraw)->Unit(benchmark::kMillisecond);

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
