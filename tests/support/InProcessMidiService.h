#pragma once
// InProcessMidiService: a MidiService with scripted ports, for tests. A test adds named input and
// output ports, injects incoming messages with their stamps, reads back what was sent (with the
// steady time of each send and, exactly, the time each message was meant to leave), injects
// failures, and counts the calls made on each port. Nothing is held back: a timed message is
// recorded at once with its intended time.
//
// Threads: every operation may be called from any thread. inject delivers on the calling thread;
// post delivers on the service's own callback thread, as a platform driver would. closeInput
// waits for deliveries of that port in progress on other threads, so it must not be called from
// inside the port's own callback.

#include "platform/MidiService.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rondel::platform {

class InProcessMidiService final : public MidiService {
  public:
    enum class Direction { Input, Output };
    // Fault: what a port can be made to do wrong. Name: its name cannot be queried. Open, Start,
    // Send: that operation fails. Vanished: the port is gone: opening and sending fail, an open
    // input delivers nothing more; closing still succeeds.
    enum class Fault { Name, Open, Start, Send, Vanished };

    // Calls: the calls made on one port, whatever their result (send counts sendShort).
    struct Calls {
        unsigned open = 0;
        unsigned start = 0;
        unsigned stop = 0;
        unsigned close = 0;
        unsigned send = 0;
    };

    // SentMessage: time is the steady clock when the send was made; intended is the time the
    // message was to leave: the when of sendShortAt (timed true), or time for sendShort.
    struct SentMessage {
        std::uint32_t word;
        TimePoint time;
        TimePoint intended;
        bool timed;
    };

    explicit InProcessMidiService(std::string systemName = "In-process");
    ~InProcessMidiService() override;
    InProcessMidiService(const InProcessMidiService&) = delete;
    InProcessMidiService& operator=(const InProcessMidiService&) = delete;

    // addInput, addOutput: a new port with that name; returns its index. Tells the
    // PortsChangedNotice (on the calling thread); refreshPorts then reports the port. A port of
    // that name listed by expectInput/expectOutput and not added yet is the one that appears: it
    // keeps its index and is present from the next refreshPorts.
    unsigned addInput(std::string name);
    unsigned addOutput(std::string name);
    // setFault: turning Vanished on or off is the port going away or returning under its name:
    // it tells the PortsChangedNotice, and the port is absent (inputPresent, outputPresent)
    // while it is on.
    void setFault(Direction direction, unsigned index, Fault fault, bool on = true);

    // inject: delivers one message to input port index on the calling thread, now. True when it
    // was delivered: the port is open, started and not vanished.
    bool inject(unsigned index, std::uint32_t word, std::chrono::nanoseconds stamp);
    // post: queues one message for delivery on the service's callback thread; it is delivered
    // there only if the port is then open, started and not vanished.
    void post(unsigned index, std::uint32_t word, std::chrono::nanoseconds stamp);
    // waitForPosted: returns once every message posted before the call has been handled.
    void waitForPosted();

    // sent: what output port index accepted, in the order it was handed over. clearSent empties it.
    std::vector<SentMessage> sent(unsigned index) const;
    std::vector<std::uint32_t> sentWords(unsigned index) const;
    void clearSent(unsigned index);
    // waitForSent: waits up to timeout for output port index to hold at least count messages.
    bool waitForSent(unsigned index, std::size_t count, std::chrono::milliseconds timeout) const;

    // setAudioCycles: whether the service has audio cycles, as JACK has (off at construction):
    // while on, setCycleListener takes a listener and runCycle calls it; turned off, the cycles are
    // gone (a server that went away): no listener is called again and cyclesRunning is false.
    void setAudioCycles(bool on);
    // runCycle: one audio cycle whose output covers [from, until): the listener, if one is set
    // and the cycles run, on the calling thread. True when a listener was called.
    bool runCycle(TimePoint from, TimePoint until);

    Calls calls(Direction direction, unsigned index) const;
    bool isInputOpen(unsigned index) const;
    bool isInputStarted(unsigned index) const;
    bool isOutputOpen(unsigned index) const;

    std::string systemName() const override;
    unsigned inputCount() override;
    unsigned outputCount() override;
    bool inputName(unsigned index, std::string& name) override;
    bool outputName(unsigned index, std::string& name) override;
    bool openInput(unsigned index, MidiInputCallback callback, MidiHandle& handle) override;
    bool startInput(MidiHandle handle) override;
    bool stopInput(MidiHandle handle) override;
    bool closeInput(MidiHandle handle) override;
    bool openOutput(unsigned index, MidiHandle& handle) override;
    bool sendShort(MidiHandle handle, std::uint32_t word) override;
    bool sendShortAt(MidiHandle handle, std::uint32_t word, TimePoint when) override;
    bool closeOutput(MidiHandle handle) override;
    void setPortsChangedNotice(PortsChangedNotice notice, void* context) override;
    // refreshPorts: true when a port was added, or went or returned, since the last call.
    bool refreshPorts() override;
    // expectInput, expectOutput: an empty name gives false. Until the port is added it is absent
    // as a vanished port is, except that it opens (as a platform's port of ours waiting for its
    // peer does): an open input delivers nothing and sends to it are refused.
    bool expectInput(const std::string& name) override;
    bool expectOutput(const std::string& name) override;
    bool inputPresent(unsigned index) override;
    bool outputPresent(unsigned index) override;
    bool setCycleListener(CycleListener listener, void* context) override;
    bool cyclesRunning() const override;

  private:
    struct Port {
        std::string name;
        unsigned faults = 0;
        Calls calls;
        MidiHandle handle = 0;       // 0 while closed
        bool reportedAbsent = false; // as the last refreshPorts found it
        bool awaited = false;        // listed by expect and not added yet
    };
    struct InputPort : Port {
        MidiInputCallback callback = nullptr;
        bool started = false;
        unsigned delivering = 0; // deliveries running outside the lock
    };
    struct OutputPort : Port {
        std::vector<SentMessage> sent;
    };
    struct Posted {
        unsigned index;
        std::uint32_t word;
        std::chrono::nanoseconds stamp;
    };

    static bool has(const Port& port, Fault fault);
    // gone: the port cannot carry messages (vanished, or expected and not added yet).
    static bool gone(const Port& port);
    // expect: expectInput/expectOutput on one direction; m_lock held.
    template <typename Ports> static bool expect(Ports& ports, std::size_t& refreshed, const std::string& name);
    // appear: the index of the awaited port named name, now no longer awaited; false when none.
    template <typename Ports> static bool appear(Ports& ports, const std::string& name, unsigned& index);
    InputPort* inputOf(MidiHandle handle);
    OutputPort* outputOf(MidiHandle handle);
    // deliver: calls the port's callback without the lock held; lock is held on entry and exit.
    bool deliver(std::unique_lock<std::mutex>& lock, unsigned index, std::uint32_t word,
                 std::chrono::nanoseconds stamp);
    bool record(MidiHandle handle, std::uint32_t word, TimePoint intended, bool timed);
    void runPosted();
    // notifyPortsChanged: calls the notice; m_lock not held.
    void notifyPortsChanged();

    const std::string m_systemName;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::deque<InputPort> m_inputs;
    std::deque<OutputPort> m_outputs;
    std::uint32_t m_serial = 0;
    std::size_t m_refreshedInputs = 0; // port counts as the last refreshPorts found them
    std::size_t m_refreshedOutputs = 0;

    std::mutex m_noticeLock; // guards the notice; held while it runs
    PortsChangedNotice m_notice = nullptr;
    void* m_noticeContext = nullptr;

    // The audio cycles: guarded by m_cycleLock, which runCycle holds while the listener runs.
    mutable std::mutex m_cycleLock;
    bool m_audioCycles = false;
    CycleListener m_cycleListener = nullptr;
    void* m_cycleContext = nullptr;

    std::deque<Posted> m_posted;
    std::uint64_t m_postedCount = 0;
    std::uint64_t m_handledCount = 0;
    bool m_stopping = false;
    std::thread m_poster; // started by the first post
};

} // namespace rondel::platform
