// The row tick while the rows are being written: eight playing rows ticked as the row timer does,
// once with the state writer idle and once with it formatting and writing the rows (eight rows of
// four long takes, as a snapshot is handed over) all the while on its own thread. Bar: the worst
// tick (worst_seconds) and the median with writes running are those without: the writer shares no
// lock and no allocation with the tick.

#include "loop/ControlEngine.h"
#include "loop/RowControls.h"
#include "midi/MidiSystem.h"
#include "state/StateFile.h"
#include "state/StateWriter.h"
#include "tests/support/InProcessMidiService.h"
#include "tests/support/TemporaryFolder.h"
#include "timing/TimeBase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rondel::ControlEngine;
using rondel::RowControls;

class Controls final : public RowControls {
  public:
    bool isPressed(Toggle) const override { return false; }
    void postToggle(Toggle, bool) override {}
    int sliderValue(Slider slider) const override { return slider == Slider::OutputMax ? 900 : 100; }
    void sendAt(int value, double) override { lastValue = value; }
    std::string inputPath(int) const override { return {}; }
    int lastValue = -1;
};

rondel::LooperSnapshot longRows()
{
    rondel::LooperSnapshot snapshot;
    snapshot.secondsPerBeat = 0.5;
    snapshot.rows.resize(8);
    for (rondel::RowSnapshot& row : snapshot.rows) {
        for (rondel::RowSnapshot::Take& take : row.takes) {
            take.complete = true;
            for (int i = 0; i < 5000; ++i)
                take.samples.push_back({i / 5000.0, static_cast<float>(i % 128) / 127.0f});
        }
    }
    return snapshot;
}

void tickWhileWriting(benchmark::State& state)
{
    const bool writing = state.range(0) != 0;
    rondel::TimeBase timeBase{[] { return rondel::platform::TimePoint{}; }};
    rondel::MidiSystem midiSystem{std::make_shared<rondel::platform::InProcessMidiService>(), timeBase};
    std::array<Controls, 8> controls;
    std::vector<std::unique_ptr<ControlEngine>> rows;
    for (unsigned r = 0; r < controls.size(); ++r) {
        auto row = std::make_unique<ControlEngine>(controls[r], midiSystem);
        std::vector<rondel::DataSample> samples;
        for (int i = 0; i < 400; ++i)
            samples.push_back({i / 400.0, static_cast<float>(i % 128) / 127.0f});
        row->buffer().take(0).load(std::move(samples));
        row->setInterpolation(1);
        row->setBeatCount(1 + r);
        rows.push_back(std::move(row));
    }

    rondel::test::TemporaryFolder folder("rondel-bench-state");
    rondel::StateWriter writer;
    std::atomic<bool> stop{false};
    std::thread asker;
    if (writing) {
        // What the GUI thread does while rows change: a snapshot handed over every few ms.
        asker = std::thread([&] {
            const rondel::LooperSnapshot snapshot = longRows();
            while (!stop.load()) {
                writer.submit(folder.path() / "rows", [snapshot] { return rondel::StateFile::format(snapshot); });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    double time = 0.0;
    double worst = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (auto& row : rows)
            row->tick(time, 0.5);
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        time += 0.04;
    }
    stop.store(true);
    if (asker.joinable())
        asker.join();
    writer.flush(std::chrono::seconds(30));
    for (const Controls& c : controls)
        benchmark::DoNotOptimize(c.lastValue);
    state.counters["worst_seconds"] = worst;
    state.counters["files_written"] = static_cast<double>(writer.writes());
}
BENCHMARK(tickWhileWriting)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(20000);

} // namespace
