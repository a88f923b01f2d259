// The loop buffer on the row's two hot paths: the render of a finished recording into the
// 1024-point curve (timer thread, once per recording, within one 40 ms tick) and the record of one
// incoming value (MIDI input thread, per message).

#include "loop/DataList.h"
#include "loop/InterpolationMode.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using rondel::DataList;
using rondel::DataSample;
using rondel::InterpolationMode;

constexpr int samplesPerTake = 5000;
constexpr int curvePoints = 1024;

// render: four complete takes of 5,000 samples each into a 1024-point curve, in the mode given as
// the argument (0 None, 1 Linear, 2 Linear (Lower)).
void render(benchmark::State& state)
{
    DataList<float> list;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (unsigned take = 0; take < DataList<float>::takeLimit; ++take) {
        std::vector<DataSample> samples;
        for (int i = 0; i < samplesPerTake; ++i)
            samples.push_back({static_cast<double>(i) / samplesPerTake, value(random)});
        list.take(take).load(std::move(samples));
    }
    std::vector<float> curve(curvePoints);
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        list.render(curve, mode);
        benchmark::DoNotOptimize(curve.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(render)
    ->ArgName("mode")
    ->Arg(static_cast<int>(InterpolationMode::None))
    ->Arg(static_cast<int>(InterpolationMode::Linear))
    ->Arg(static_cast<int>(InterpolationMode::LinearLower))
    ->Unit(benchmark::kMicrosecond);

// record: one value at a later position into a take that has already grown to its size once (as
// after the first recording of a row), so the samples' capacity is in place.
void record(benchmark::State& state)
{
    constexpr int valuesPerPass = 1 << 16;
    DataList<float> list;
    list.setTakeCount(1);
    for (int i = 0; i < valuesPerPass; ++i)
        list.record(0.5f, static_cast<double>(i) / valuesPerPass);
    list.clear();

    int i = 0;
    for (auto _ : state) {
        list.record(0.5f, static_cast<double>(i) / valuesPerPass);
        if (++i == valuesPerPass) {
            state.PauseTiming();
            list.clear();
            i = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(record);

} // namespace
