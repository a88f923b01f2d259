// The MIDI input thread's path for one Control Change: decode by status byte and delivery to the
// one listener of its controller slot; and the same message through the platform input callback
// (handle lookup and time stamp), as injected by the in-process service, whose own locking is
// part of that figure.

#include "midi/Listeners.h"
#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include <benchmark/benchmark.h>
#include <chrono>

#include <cstdint>
#include <memory>

namespace {

using namespace rondel;

struct Sink {
    int sum = 0;
    void onValue(const std::shared_ptr<MidiDevice>&, int, int, int value, double) { sum += value; }
};

struct Rig {
    Rig()
    {
        service->addInput("Bench In");
        system.enumerate();
        device = system.input(0);
        device->channel(1).addListener(7, ControllerListener::of<&Sink::onValue>(&sink));
        device->open();
    }
    ~Rig() { device->close(); }

    TimeBase timeBase{[] { return platform::TimePoint{}; }};
    std::shared_ptr<platform::InProcessMidiService> service = std::make_shared<platform::InProcessMidiService>();
    MidiSystem system{service, timeBase};
    std::shared_ptr<MidiInputDevice> device;
    Sink sink;
};

// handleControlChange: decode and dispatch of one Control Change to one listener.
void handleControlChange(benchmark::State& state)
{
    Rig rig;
    int value = 0;
    for (auto _ : state) {
        rig.device->handleMessage(midi::controlChange(1, 7, value), 1.0);
        value = (value + 1) & 0x7F;
    }
    benchmark::DoNotOptimize(rig.sink.sum);
}
BENCHMARK(handleControlChange)->Unit(benchmark::kNanosecond);

// inputCallbackControlChange: the same through the platform callback of an open, started port.
void inputCallbackControlChange(benchmark::State& state)
{
    Rig rig;
    std::uint32_t stamp = 0;
    for (auto _ : state) {
        rig.service->inject(0, midi::controlChange(1, 7, static_cast<int>(stamp & 0x7F)),
                            std::chrono::microseconds(stamp));
        ++stamp;
    }
    benchmark::DoNotOptimize(rig.sink.sum);
}
BENCHMARK(inputCallbackControlChange)->Unit(benchmark::kNanosecond);

} // namespace
