// The row tick (timer thread, every 40 ms): one tick of the eight rows of the window, each playing
// a loop, mixing it with its record side and handing over the values of its look-ahead. Bars: a
// loop of 400 samples well under 5 us per row (median); eight rows of dense data (a value every
// 2 ms) under 20 us per row; no allocation at all in a tick that neither finishes a recording
// nor swaps.

#include "loop/ControlEngine.h"
#include "loop/RowControls.h"
#include "midi/MidiSystem.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using rondel::ControlEngine;
using rondel::RowControls;

// Controls with fixed states: nothing pressed, a mid output range and a half mix; the value sent
// is kept so that it is not optimised away.
class PlayingControls final : public RowControls {
  public:
    bool isPressed(Toggle) const override { return false; }
    void postToggle(Toggle, bool) override {}
    int sliderValue(Slider slider) const override
    {
        switch (slider) {
        case Slider::OutputMin:
            return 100;
        case Slider::OutputMax:
            return 900;
        case Slider::Mix:
            return 500;
        }
        return 0;
    }
    void sendAt(int value, double) override { lastValue = value; }
    std::string inputPath(int) const override { return {}; }

    int lastValue = -1;
};

constexpr int rowCount = 8;

void tickEightPlayingRows(benchmark::State& state)
{
    rondel::TimeBase timeBase{[] { return rondel::platform::TimePoint{}; }};
    rondel::MidiSystem midiSystem{std::make_shared<rondel::platform::InProcessMidiService>(), timeBase};
    std::array<PlayingControls, rowCount> controls;
    std::vector<std::unique_ptr<ControlEngine>> rows;
    for (int r = 0; r < rowCount; ++r) {
        auto row = std::make_unique<ControlEngine>(controls[r], midiSystem);
        // A loop of a slow ramp on both sides, and a different beat count and mix mode per row.
        std::vector<rondel::DataSample> samples;
        for (int i = 0; i < 400; ++i)
            samples.push_back({i / 400.0, static_cast<float>(i % 128) / 127.0f});
        row->buffer().take(0).load(std::move(samples));
        row->setInterpolation(1);
        row->setBeatCount(static_cast<unsigned>(1 + r));
        row->setMixMode(r % 6);
        rows.push_back(std::move(row));
    }

    std::uint64_t allocations = 0;
    double time = 0.0;
    for (auto _ : state) {
        rondel::test::AllocationScope scope;
        for (auto& row : rows)
            row->tick(time, 0.5);
        allocations += scope.count();
        time += 0.04;
    }
    for (const PlayingControls& c : controls)
        benchmark::DoNotOptimize(c.lastValue);

    // seconds_per_row: the time of one row's tick (printed with an SI prefix: n, u).
    state.counters["seconds_per_row"] =
        benchmark::Counter(rowCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("a playing tick allocated");
}
BENCHMARK(tickEightPlayingRows)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Controls whose Drop stays pressed until the row releases it, so that a loaded loop is dropped
// onto the played side at the first wrap; the values handed over are counted.
class DroppingControls final : public RowControls {
  public:
    bool isPressed(Toggle toggle) const override { return toggle == Toggle::Drop && drop; }
    void postToggle(Toggle toggle, bool on) override
    {
        if (toggle == Toggle::Drop)
            drop = on;
    }
    int sliderValue(Slider slider) const override { return slider == Slider::OutputMax ? 1000 : 0; }
    void sendAt(int value, double) override
    {
        lastValue = value;
        ++sends;
    }
    std::string inputPath(int) const override { return {}; }

    bool drop = true;
    int lastValue = -1;
    std::uint64_t sends = 0;
};

// Eight rows of dense data: a value every 2 ms over a loop of 4 beats at 120 beats per minute
// (1000 samples a take, two takes), every row playing and mixing with its record side, in the
// three interpolation modes. Each tick hands over every change of its 40 ms. Bar: under 20 us per
// row (median), no allocation.
void tickEightDenseRows(benchmark::State& state)
{
    rondel::TimeBase timeBase{[] { return rondel::platform::TimePoint{}; }};
    rondel::MidiSystem midiSystem{std::make_shared<rondel::platform::InProcessMidiService>(), timeBase};
    std::array<DroppingControls, rowCount> controls;
    std::vector<std::unique_ptr<ControlEngine>> rows;
    constexpr double period = 0.5;
    constexpr int samplesPerTake = 1000; // 2 s in steps of 2 ms
    for (int r = 0; r < rowCount; ++r) {
        auto row = std::make_unique<ControlEngine>(controls[r], midiSystem);
        for (unsigned take = 0; take < 2; ++take) {
            std::vector<rondel::DataSample> samples;
            for (int i = 0; i < samplesPerTake; ++i) {
                // A wobbling sweep: the value changes at nearly every sample.
                const double x = i / static_cast<double>(samplesPerTake);
                const double v = 0.5 + 0.45 * std::sin(2.0 * 3.14159265 * (x * (3 + r) + take * 0.1));
                samples.push_back({x + take * 0.0007, static_cast<float>(v)});
            }
            row->buffer().take(take).load(std::move(samples));
        }
        row->setInterpolation(r % 3);
        row->setMixMode(r % 6);
        row->prepare();
        rows.push_back(std::move(row));
    }
    // Past the first wrap: every row plays its loop against the same loop on its record side.
    double time = 1.9;
    for (int i = 0; i < 10; ++i, time += 0.04) {
        for (auto& row : rows)
            row->tick(time, period);
    }

    std::uint64_t allocations = 0;
    std::uint64_t sendsBefore = 0;
    for (const DroppingControls& c : controls)
        sendsBefore += c.sends;
    for (auto _ : state) {
        rondel::test::AllocationScope scope;
        for (auto& row : rows)
            row->tick(time, period);
        allocations += scope.count();
        time += 0.04;
    }
    std::uint64_t sends = 0;
    for (const DroppingControls& c : controls) {
        benchmark::DoNotOptimize(c.lastValue);
        sends += c.sends;
    }
    state.counters["seconds_per_row"] =
        benchmark::Counter(rowCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["sends_per_row_tick"] =
        static_cast<double>(sends - sendsBefore) / static_cast<double>(state.iterations() * rowCount);
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("a dense tick allocated");
}
BENCHMARK(tickEightDenseRows)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
