#pragma once
// MidiSystem: enumerates the ports once, owns the device lists and hands devices out; holds the
// device-added listeners, the controller claims and the internal MidiClock.
//
// Threads: everything on the GUI thread except resolve/isClaimed (any thread, shared lock) and the
// platform input callback, which it routes to the device by handle.

#include "midi/ControllerAddress.h"
#include "midi/Listeners.h"
#include "platform/MidiService.h"
#include "timing/MidiClock.h"
#include "timing/TimerResolution.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rondel {

class MidiDevice;
class MidiInputDevice;
class MidiOutputDevice;
class TimeBase;

class MidiSystem {
public:
    MidiSystem(std::shared_ptr<platform::MidiService> service, TimeBase& timeBase);
    ~MidiSystem();
    MidiSystem(const MidiSystem&) = delete;
    MidiSystem& operator=(const MidiSystem&) = delete;

    void addInputListener(const DeviceListener& listener);
    void addOutputListener(const DeviceListener& listener);
    void removeInputListener(const DeviceListener& listener);
    void removeOutputListener(const DeviceListener& listener);

    // enumerate: creates every port's device in platform order, calling the listeners (lock held).
    void enumerate();

    // input/output: the device at index; std::out_of_range with the translated
    // "Invalid input device id" / "Invalid output device id" beyond the list.
    std::shared_ptr<MidiInputDevice> input(unsigned index) const;
    std::shared_ptr<MidiOutputDevice> output(unsigned index) const;
    unsigned inputCount() const;
    unsigned outputCount() const;
    void clearDevices();

    // resolve: path to address; false (address reset) when the path does not match.
    bool resolve(std::string_view path, ControllerAddress& address) const;
    static bool isInputPath(std::string_view path);
    static bool isOutputPath(std::string_view path);

    void claim(std::string_view path);
    void release(std::string_view path);
    // isClaimed: exact comparison; allocates nothing.
    bool isClaimed(std::string_view path) const;

    MidiClock& internalClock() { return m_internalClock; }
    platform::MidiService& service() { return *m_service; }
    TimeBase& timeBase() { return m_timeBase; }

private:
    std::shared_ptr<platform::MidiService> m_service;
    TimeBase& m_timeBase;
    std::vector<std::shared_ptr<MidiInputDevice>> m_inputs;
    std::vector<std::shared_ptr<MidiOutputDevice>> m_outputs;
    std::vector<DeviceListener> m_inputListeners;
    std::vector<DeviceListener> m_outputListeners;
    std::vector<std::string> m_claimedPaths;
    MidiClock m_internalClock;
    mutable std::shared_mutex m_lock;
    TimerResolution m_timerResolution;
};

} // namespace rondel
