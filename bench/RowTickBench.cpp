// The row tick (timer thread, every 40 ms): one tick of the eight rows of the window, each playing
// a loop, mixing it with its record side and sending the value. Bar: well under 5 us per row
// (median), and no allocation at all in a tick that neither finishes a recording nor swaps.

#include "loop/ControlEngine.h"
#include "loop/RowControls.h"
#include "midi/MidiSystem.h"
#include "platform/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include "tests/core/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <array>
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

} // namespace
