// The instrument log costs nothing while the pane is hidden: a poll of the sampler every 2 ms writes a
// line, so a day-long run writes about 43 million of them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/services/log_sink.h"

namespace {

std::string formatTransferred(int count) {
    char text[48];
    std::snprintf(text, sizeof text, "Transferred %d bytes", count);
    return text;
}

void HiddenPaneLazyLine(benchmark::State& state) {
    halvex::LogSink sink;
    int count = 0;
    for (auto _ : state) sink.writeLazy([&] { return formatTransferred(++count); });
    benchmark::DoNotOptimize(count);
}
BENCHMARK(HiddenPaneLazyLine);

void ShownPaneLineAndTake(benchmark::State& state) {
    halvex::LogSink sink;
    sink.setEnabled(true);
    int count = 0;
    for (auto _ : state) {
        sink.writeLazy([&] { return formatTransferred(++count); });
        if ((count & 1023) == 0) benchmark::DoNotOptimize(sink.take());
    }
}
BENCHMARK(ShownPaneLineAndTake);

}  // namespace
