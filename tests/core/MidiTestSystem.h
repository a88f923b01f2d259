#pragma once
// MidiTestSystem: a MidiSystem enumerated on an in-process MIDI service, with a scripted
// millisecond clock for its time base; and ControllerRecorder, a controller listener that records
// its calls. Shared by the MIDI device, routing and binding tests.

#include "midi/Listeners.h"
#include "midi/MidiDevice.h"
#include "midi/MidiSystem.h"
#include "tests/core/ScriptedClock.h"
#include "tests/support/InProcessMidiService.h"
#include "timing/TimeBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rondel::test {

class MidiTestSystem {
  public:
    using Service = platform::InProcessMidiService;

    // The ports are added in order, so port i of a direction is the device at index i.
    MidiTestSystem(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
    {
        for (const std::string& name : inputs)
            m_service->addInput(name);
        for (const std::string& name : outputs)
            m_service->addOutput(name);
        m_system = std::make_unique<MidiSystem>(m_service, m_timeBase);
        m_system->enumerate();
    }

    MidiSystem& system() { return *m_system; }
    Service& service() { return *m_service; }
    TimeBase& timeBase() { return m_timeBase; }
    // setMilliseconds: the reading of the time base's clock in ms; it reads 0 at construction.
    void setMilliseconds(std::uint32_t ms) { m_ms.store(ms); }

    std::shared_ptr<MidiInputDevice> input(unsigned index) { return m_system->input(index); }
    std::shared_ptr<MidiOutputDevice> output(unsigned index) { return m_system->output(index); }

    Service::Calls inputCalls(unsigned port) const { return m_service->calls(Service::Direction::Input, port); }
    Service::Calls outputCalls(unsigned port) const { return m_service->calls(Service::Direction::Output, port); }

  private:
    std::atomic<std::uint32_t> m_ms{0};
    TimeBase m_timeBase{[this] { return atMilliseconds(m_ms.load()); }};
    std::shared_ptr<Service> m_service = std::make_shared<Service>();
    std::unique_ptr<MidiSystem> m_system;
};

struct ControllerCall {
    const MidiDevice* device;
    int channel;
    int controller;
    int value;
    double time;
};

// ControllerRecorder: records every call, from any thread. tag names it in a shared order log.
class ControllerRecorder {
  public:
    explicit ControllerRecorder(std::vector<std::string>* log = nullptr, std::string tag = {})
        : m_log(log)
        , m_tag(std::move(tag))
    {
    }

    ControllerListener listener() { return ControllerListener::of<&ControllerRecorder::record>(this); }

    std::vector<ControllerCall> calls() const
    {
        const std::lock_guard lock(m_lock);
        return m_calls;
    }
    std::size_t count() const
    {
        const std::lock_guard lock(m_lock);
        return m_calls.size();
    }

  private:
    void record(const std::shared_ptr<MidiDevice>& device, int channel, int controller, int value, double time)
    {
        const std::lock_guard lock(m_lock);
        m_calls.push_back({device.get(), channel, controller, value, time});
        if (m_log != nullptr)
            m_log->push_back(m_tag + " CH" + std::to_string(channel) + " CC" + std::to_string(controller) + " " +
                             std::to_string(value));
    }

    mutable std::mutex m_lock;
    std::vector<ControllerCall> m_calls;
    std::vector<std::string>* m_log;
    std::string m_tag;
};

} // namespace rondel::test
