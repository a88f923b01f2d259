/*
 * Hands MIDI words to the timelines of simulated ports under the handles given out by openOutput.
 * Each send resolves its handle through outputOf, offers the word to the port's timeline and
 * records it once taken. The words reach frames only when the cycles object runs, so it must
 * outlive this service, which keeps a reference to it and pointers to its ports.
 */
#include "tests/support/SimulatedJackService.h"

#include "platform/PortHandle.h"

#include <chrono>

namespace rondel::test {

SimulatedJackService::SimulatedJackService(SimulatedJackCycles& cycles, const std::vector<std::string>& outputs)
    : m_cycles(cycles)
{
    for (const std::string& name : outputs) {
        m_outputs.push_back(Output{name, &cycles.addPort(), 0, {}});
    }
}

bool SimulatedJackService::outputName(unsigned index, std::string& name)
{
    if (index >= m_outputs.size()) {
        return false;
    }
    name = m_outputs[index].name;
    return true;
}

SimulatedJackService::Output* SimulatedJackService::outputOf(platform::MidiHandle handle)
{
    const unsigned index = platform::portHandleIndex(handle);
    // Handle 0 marks a closed output, so it is rejected before the comparison, which would
    // otherwise match a closed port.
    return handle != 0 && index < m_outputs.size() && m_outputs[index].handle == handle ? &m_outputs[index] : nullptr;
}

bool SimulatedJackService::openOutput(unsigned index, platform::MidiHandle& handle)
{
    if (index >= m_outputs.size() || m_outputs[index].handle != 0) {
        return false;
    }
    handle = platform::makePortHandle(index, 1);
    m_outputs[index].handle = handle;
    m_outputs[index].port->timeline.follow(handle);
    return true;
}

bool SimulatedJackService::sendShort(platform::MidiHandle handle, std::uint32_t word)
{
    // An untimed send is stamped with the start of the latest cycle, or 0 before the first one.
    return sendShortAt(handle, word, platform::TimePoint(std::chrono::nanoseconds(m_cycles.now())));
}

bool SimulatedJackService::sendShortAt(platform::MidiHandle handle, std::uint32_t word, platform::TimePoint when)
{
    Output* output = outputOf(handle);
    if (output == nullptr) {
        return false;
    }
    const std::int64_t ns = when.time_since_epoch().count();
    // Only words the timeline takes are recorded, so handed() holds no refused ones.
    if (!output->port->timeline.hand(word, ns, handle)) {
        return false;
    }
    output->handed.push_back(Handed{ns, word});
    return true;
}

bool SimulatedJackService::closeOutput(platform::MidiHandle handle)
{
    Output* output = outputOf(handle);
    if (output == nullptr) {
        return false;
    }
    // Just the handle is cleared; the port, its timeline and the recorded words remain readable.
    output->handle = 0;
    return true;
}

std::chrono::nanoseconds SimulatedJackService::outputLead() const
{
    // One period: 256 frames at 48000 Hz give 5,333,333 ns.
    return m_cycles.periodDuration();
}

platform::PortCounts SimulatedJackService::outputCounts(unsigned index) const
{
    return index < m_outputs.size() ? m_outputs[index].port->timeline.counts() : platform::PortCounts{};
}

} // namespace rondel::test
