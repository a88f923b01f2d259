#pragma once
// MidiSystem: enumerates the ports (and refreshes the lists when the service tells of ports that
// came or went), owns the device lists and hands devices out; holds the device-added and presence
// listeners, the controller claims and the internal MidiClock.
//
// Threads: everything on the GUI thread except resolve/isClaimed (any thread, shared lock) and the
// platform input callback, which it routes to the device by handle.
//
// Controller paths: pieces split at "/" (empty pieces between two slashes count, a trailing slash
// adds none): "MIDI", "IN" or "OUT" (through the translation lookup), the port name compared
// exactly, then optionally "CH" + 1..16 and "CC" + 0..127. A number is one or more ASCII digits
// and nothing else: leading zeros are taken ("CH01" is channel 1), a sign, a blank, any other
// character or a non-ASCII digit fails, and so does a value beyond the range however many digits
// it has. Pieces after the controller piece are not looked at. A port whose name holds "/" cannot
// be resolved.

#include "midi/ControllerAddress.h"
#include "midi/FeedbackRoutes.h"
#include "midi/Listeners.h"
#include "platform/MidiService.h"
#include "timing/MidiClock.h"
#include "timing/TimerResolution.h"

#include <array>
#include <atomic>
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
    // service must not be empty (std::invalid_argument).
    MidiSystem(std::shared_ptr<platform::MidiService> service, TimeBase& timeBase);
    ~MidiSystem();
    MidiSystem(const MidiSystem&) = delete;
    MidiSystem& operator=(const MidiSystem&) = delete;

    void addInputListener(const DeviceListener& listener);
    void addOutputListener(const DeviceListener& listener);
    void removeInputListener(const DeviceListener& listener);
    void removeOutputListener(const DeviceListener& listener);

    // enumerate: creates every port's device in platform order, calling the listeners (lock held,
    // so a listener must not call this system). Runs once; later calls do nothing. A port whose
    // name cannot be read is skipped (no device, no listener call), so device indexes stay the
    // list positions while port numbers may run ahead of them.
    void enumerate();

    // refresh: after the service's notice that ports came or went (GUI thread): lists the ports
    // afresh. A new port gets a device at the end of its list, and the device listeners are told
    // as by enumerate; a device whose port vanished or returned has its presence set and the
    // presence listeners are told (lock held, as for the device listeners). Devices are never
    // removed, so bindings and indexes stay. Nothing before enumerate.
    void refresh();
    // addPresenceListener, removePresenceListener: told about each device of either direction
    // whose presence changed.
    void addPresenceListener(const DeviceListener& listener);
    void removePresenceListener(const DeviceListener& listener);

    // input/output: the device at index; std::out_of_range with the translated
    // "Invalid input device id" / "Invalid output device id" beyond the list.
    std::shared_ptr<MidiInputDevice> input(unsigned index) const;
    std::shared_ptr<MidiOutputDevice> output(unsigned index) const;
    unsigned inputCount() const;
    unsigned outputCount() const;
    // clearDevices: empties both lists; a device nobody else holds is destroyed and so closed. A
    // later enumerate lists the ports afresh.
    void clearDevices();

    // resolve: path to address; false (address reset) when the path does not match.
    bool resolve(std::string_view path, ControllerAddress& address) const;
    // expect: GUI thread. For a path that would resolve but for its port not being listed (a
    // stored binding to a device unplugged at start, a synth not running yet): the service lists a
    // port of that name as absent (MidiService::expectInput) and its device is listed as refresh
    // lists a new one, absent, so the path resolves, the binding is kept and works once a port of
    // that name appears. True when the path's port is listed now; false for a path that is not
    // valid, a port the service cannot take (a system that sees no port changes, a full list, a
    // name that cannot be its port's), and before enumerate. Lock held while the listeners run.
    bool expect(std::string_view path);
    static bool isInputPath(std::string_view path);
    static bool isOutputPath(std::string_view path);

    void claim(std::string_view path);
    void release(std::string_view path);
    // isClaimed: exact comparison; allocates nothing.
    bool isClaimed(std::string_view path) const;

    MidiClock& internalClock() { return m_internalClock; }
    platform::MidiService& service() { return *m_service; }
    TimeBase& timeBase() { return m_timeBase; }
    // feedbackRoutes: the outputs that carry the feedback of each input's controllers.
    FeedbackRoutes& feedbackRoutes() { return m_feedbackRoutes; }

    // closeInputLater: for the device layer. An input port whose device went away on the input
    // callback thread; stopped and closed by clearDevices or the destructor (GUI thread).
    // Lock-free, allocates nothing.
    void closeInputLater(platform::MidiHandle handle);

  private:
    void closePortsLeftOpen();

    std::shared_ptr<platform::MidiService> m_service;
    TimeBase& m_timeBase;
    std::array<std::atomic<platform::MidiHandle>, 16> m_inputsToClose{};
    bool m_enumerated = false;
    std::vector<std::shared_ptr<MidiInputDevice>> m_inputs;
    std::vector<std::shared_ptr<MidiOutputDevice>> m_outputs;
    std::vector<DeviceListener> m_inputListeners;
    std::vector<DeviceListener> m_outputListeners;
    std::vector<DeviceListener> m_presenceListeners;
    unsigned m_inputPorts = 0; // ports of the service listed so far, skipped ones included
    unsigned m_outputPorts = 0;
    std::vector<std::string> m_claimedPaths;
    MidiClock m_internalClock;
    mutable std::shared_mutex m_lock;
    TimerResolution m_timerResolution;
    FeedbackRoutes m_feedbackRoutes{*this};
};

} // namespace rondel
