#pragma once
// SimulatedJackService: a MidiService whose output ports are ports of a SimulatedJackCycles: what
// the program's senders (rows, the clock generator, feedback) hand over goes into the port's
// timeline as it does on the JACK service, and the simulated cycles write it to frames. Every
// hand-over is recorded with the time it was meant to leave, so a test compares each message's
// frame with its time. Output ports only.
//
// Threads: the test's own, which also runs the cycles.

#include "platform/MidiService.h"
#include "tests/support/SimulatedJackCycles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rondel::test {

class SimulatedJackService final : public platform::MidiService {
  public:
    struct Handed {
        std::int64_t ns;
        std::uint32_t word;
    };

    // Output ports of these names, each with playback latency 0, on cycles.
    SimulatedJackService(SimulatedJackCycles& cycles, const std::vector<std::string>& outputs);

    // handed: what output port index took, in the order handed over.
    const std::vector<Handed>& handed(unsigned index) const { return m_outputs[index].handed; }
    SimulatedJackCycles::Port& port(unsigned index) { return *m_outputs[index].port; }

    std::string systemName() const override { return "Simulated JACK"; }
    unsigned inputCount() override { return 0; }
    unsigned outputCount() override { return static_cast<unsigned>(m_outputs.size()); }
    bool inputName(unsigned, std::string&) override { return false; }
    bool outputName(unsigned index, std::string& name) override;
    bool openInput(unsigned, platform::MidiInputCallback, platform::MidiHandle&) override { return false; }
    bool startInput(platform::MidiHandle) override { return false; }
    bool stopInput(platform::MidiHandle) override { return false; }
    bool closeInput(platform::MidiHandle) override { return false; }
    bool openOutput(unsigned index, platform::MidiHandle& handle) override;
    bool sendShort(platform::MidiHandle handle, std::uint32_t word) override;
    bool sendShortAt(platform::MidiHandle handle, std::uint32_t word, platform::TimePoint when) override;
    bool closeOutput(platform::MidiHandle handle) override;
    std::chrono::nanoseconds outputLead() const override;
    platform::PortCounts outputCounts(unsigned index) const override;

  private:
    struct Output {
        std::string name;
        SimulatedJackCycles::Port* port;
        platform::MidiHandle handle = 0;
        std::vector<Handed> handed;
    };
    Output* outputOf(platform::MidiHandle handle);

    SimulatedJackCycles& m_cycles;
    std::vector<Output> m_outputs;
};

} // namespace rondel::test
