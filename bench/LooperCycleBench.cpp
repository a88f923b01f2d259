// One audio cycle of the looper: eight rows playing dense loops (a value every 2 ms), stepped at
// 256 frames and 48 kHz as the JACK cycle steps them. The bar: median under 20 us, worst under
// 100 us over a million cycles, no allocation (the counters median_us, worst_us and allocations).

#include "looper/Looper.h"
#include "midi/MidiSystem.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rondel;

void LooperCycleOfEightDenseRows(benchmark::State& state)
{
    auto service = std::make_shared<platform::InProcessMidiService>();
    service->addOutput("Synth");
    TimeBase timeBase{TimeBase::Source{}};
    MidiSystem system(service, timeBase);
    system.enumerate();
    Looper looper(system);
    Row::State loop;
    loop.beatCount = 1;
    std::vector<DataSample> take;
    for (int k = 0; k < 500; ++k)
        take.push_back({k / 500.0, static_cast<float>((k * 7) % 128) / 127.0f});
    loop.takes.push_back(take);
    for (int i = 0; i < Looper::rowCount; ++i) {
        looper.row(i).bind(Row::Binding::Output, "MIDI/OUT/Synth/CH1/CC" + std::to_string(40 + i));
        looper.row(i).apply(loop);
        looper.row(i).press(Row::Toggle::Drop, true, 0.0);
    }
    looper.housekeep();
    const double period = 256.0 / 48000.0;
    double t = 0.0;
    // Past the first loop end (4 s), where the Drops are made.
    for (; t < 4.1; t += period)
        looper.step(t, t + period);

    std::vector<float> micros;
    micros.reserve(1 << 20);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // Cleared before it outgrows the room the service reserved for what it records.
        if (micros.size() % 1024 == 0) {
            state.PauseTiming();
            service->clearSent(0);
            state.ResumeTiming();
        }
        const test::AllocationScope scope;
        const auto start = std::chrono::steady_clock::now();
        looper.step(t, t + period);
        const auto end = std::chrono::steady_clock::now();
        allocations += scope.count();
        t += period;
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<float, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros.empty() ? 0.0 : micros[micros.size() / 2];
    state.counters["worst_us"] = micros.empty() ? 0.0 : micros.back();
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["sent"] = static_cast<double>(service->sent(0).size());
}
BENCHMARK(LooperCycleOfEightDenseRows)->Iterations(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
