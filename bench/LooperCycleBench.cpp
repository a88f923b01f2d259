// One audio cycle of the looper: eight rows playing dense loops (a value every 2 ms), stepped at
// 256 frames and 48 kHz as the JACK cycle steps them. The bar: median under 20 us, worst under
// 100 us over a million cycles, no allocation (the counters median_us, worst_us and allocations).
//
// The rows hand their values to a port timeline as they do on JACK (TimelineSink), and each cycle
// the timeline is written out as the JACK process writes it, outside the timed step: a sink that
// keeps what it was given would grow and allocate on the step's thread, which the looper does not.
// p99_us, p9999_us and over_100us say how the worst lies, page_faults and switches whether the
// step's thread faulted or was switched out while it ran. MachineFloor times a busy loop as long
// as the step's median the same way: what the machine itself takes from a thread that does
// nothing else (interrupts, a hypervisor). Run pinned and realtime to judge the worst:
// `chrt -f 70 taskset -c 3 rondel_bench --benchmark_filter='LooperCycle|MachineFloor'`.

#include "looper/Looper.h"
#include "midi/MidiSystem.h"
#include "platform/OutputTimeline.h"
#include "tests/support/AllocationCounter.h"
#include "timing/TimeBase.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rondel;

// TimelineSink: one output port ("Synth") whose timed messages go into an OutputTimeline, lock-free
// and without allocation, as the JACK service's do; drain writes out what is due by a time.
class TimelineSink final : public platform::MidiService {
  public:
    static constexpr platform::MidiHandle Handle = 1;

    std::string systemName() const override { return "Timeline sink"; }
    unsigned inputCount() override { return 0; }
    unsigned outputCount() override { return 1; }
    bool inputName(unsigned, std::string&) override { return false; }
    bool outputName(unsigned index, std::string& name) override
    {
        name = "Synth";
        return index == 0;
    }
    bool openInput(unsigned, platform::MidiInputCallback, platform::MidiHandle&) override { return false; }
    bool startInput(platform::MidiHandle) override { return false; }
    bool stopInput(platform::MidiHandle) override { return false; }
    bool closeInput(platform::MidiHandle) override { return false; }
    bool openOutput(unsigned index, platform::MidiHandle& handle) override
    {
        handle = Handle;
        m_timeline.follow(Handle);
        return index == 0;
    }
    bool sendShort(platform::MidiHandle handle, std::uint32_t word) override
    {
        return sendShortAt(handle, word, platform::TimePoint{});
    }
    bool sendShortAt(platform::MidiHandle handle, std::uint32_t word, platform::TimePoint when) override
    {
        return handle == Handle && m_timeline.hand(word, when.time_since_epoch().count(), Handle);
    }
    bool closeOutput(platform::MidiHandle) override { return true; }

    // drain: writes every message due before until (steady ns); returns how many.
    std::size_t drain(std::int64_t until)
    {
        std::size_t written = 0;
        m_timeline.write(
            1, 0.0, [&](std::int64_t ns) { return ns < until ? 0.0 : 1.0; },
            [&](std::uint32_t, std::uint32_t) {
                ++written;
                return true;
            });
        return written;
    }
    platform::PortCounts counts() const { return m_timeline.counts(); }

  private:
    platform::OutputTimeline m_timeline;
};

// Timings: the time of each timed cycle, with the page faults and switches of the thread while
// they ran; report puts their figures into the benchmark's counters.
class Timings {
  public:
    explicit Timings(benchmark::State& state)
        : m_micros(static_cast<std::size_t>(state.max_iterations))
    {
        getrusage(RUSAGE_THREAD, &m_before);
    }
    void add(std::chrono::steady_clock::duration took)
    {
        if (m_count < m_micros.size())
            m_micros[m_count++] = std::chrono::duration<float, std::micro>(took).count();
    }
    void report(benchmark::State& state)
    {
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        std::vector<float> micros(m_micros.begin(), m_micros.begin() + static_cast<std::ptrdiff_t>(m_count));
        std::sort(micros.begin(), micros.end());
        const auto quantile = [&](double q) {
            return micros.empty() ? 0.0
                                  : micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
        };
        state.counters["median_us"] = quantile(0.5);
        state.counters["p99_us"] = quantile(0.99);
        state.counters["p9999_us"] = quantile(0.9999);
        state.counters["worst_us"] = micros.empty() ? 0.0 : micros.back();
        state.counters["over_100us"] =
            static_cast<double>(micros.end() - std::upper_bound(micros.begin(), micros.end(), 100.0f));
        state.counters["page_faults"] =
            static_cast<double>(after.ru_minflt - m_before.ru_minflt + after.ru_majflt - m_before.ru_majflt);
        state.counters["switches"] =
            static_cast<double>(after.ru_nvcsw - m_before.ru_nvcsw + after.ru_nivcsw - m_before.ru_nivcsw);
    }

  private:
    std::vector<float> m_micros;
    std::size_t m_count = 0;
    rusage m_before{};
};

void LooperCycleOfEightDenseRows(benchmark::State& state)
{
    auto sink = std::make_shared<TimelineSink>();
    TimeBase timeBase{TimeBase::Source{}};
    MidiSystem system(sink, timeBase);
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
    const auto drainTo = [&](double until) { return sink->drain(timeBase.pointAt(until).time_since_epoch().count()); };
    // Past the first loop end (4 s), where the Drops are made.
    for (; t < 4.1; t += period) {
        looper.step(t, t + period);
        drainTo(t + period);
    }

    std::uint64_t allocations = 0;
    std::size_t written = 0;
    Timings timings(state);
    for (auto _ : state) {
        const test::AllocationScope scope;
        const auto start = std::chrono::steady_clock::now();
        looper.step(t, t + period);
        const auto end = std::chrono::steady_clock::now();
        allocations += scope.count();
        timings.add(end - start);
        written += drainTo(t + period);
        t += period;
    }
    timings.report(state);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["sent"] = static_cast<double>(written);
    state.counters["refused"] = static_cast<double>(sink->counts().refused);
}
BENCHMARK(LooperCycleOfEightDenseRows)->Iterations(1000000)->Unit(benchmark::kMicrosecond);

// MachineFloor: a busy loop of about the step's median (2 us), timed as the step is.
void MachineFloor(benchmark::State& state)
{
    Timings timings(state);
    double sum = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 600; ++k) {
            sum += k * 0.5;
            benchmark::DoNotOptimize(sum);
        }
        const auto end = std::chrono::steady_clock::now();
        timings.add(end - start);
    }
    timings.report(state);
}
BENCHMARK(MachineFloor)->Iterations(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
